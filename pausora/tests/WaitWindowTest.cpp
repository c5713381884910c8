/*
 * Qt Test cases for TfrmMainWaitProcs, the window that lists programs still running elsewhere and
 * counts down to its own close. Each test builds the form through createForm, which stops both of
 * the form's timers so that nothing advances unless the test calls Timer1Timer through probeTick.
 * probeTick also moves the injected clock FNow forward by 5 s first. A QSignalSpy on terminated
 * records every exit code the window reports, and FDialogs records every box it shows. cleanup
 * drops the spy, the form and the recorded boxes in that order, so each test starts clean.
 */
#include "UFrmMainWaitProcs.h"

#include "FormFit.h"
#include "FormFonts.h"
#include "PyxServicesDaemon.h"
#include "RecordingDialogs.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

// The window on loopback with system-chosen ports and a clock moved by hand; the
// tests call the timer handlers themselves.
class TWaitWindowTest final : public QObject {
    Q_OBJECT

private:
    TRecordingDialogs FDialogs;
    // The form reads this value through the lambda passed in createForm, and only probeTick moves
    // it.
    std::chrono::steady_clock::time_point FNow{1000s};
    std::unique_ptr<TfrmMainWaitProcs> FForm;
    std::unique_ptr<QSignalSpy> FTerminated;

    static TWaitProcsSettings loopback() {
        TWaitProcsSettings settings;
        settings.FHttpPort = 0;
        settings.FUdpPort = 0;
        // Port 0 leaves the choice to the system, and an empty probe list means no probe is sent
        // anywhere.
        settings.FProbePorts = {};
        settings.FDestination = QHostAddress(QHostAddress::LocalHost);
        return settings;
    }
    void createForm(TWaitProcsSettings ASettings = loopback()) {
        FForm = std::make_unique<TfrmMainWaitProcs>(FDialogs, std::move(ASettings),
                                                    [this] { return FNow; });
        // With both timers stopped, a test sees only the effects of the handlers it calls itself.
        FForm->Timer1.stop();
        FForm->Timer2.stop();
        // The spy is attached before show() so that an emission during showing is not missed.
        FTerminated = std::make_unique<QSignalSpy>(FForm.get(), &TfrmMainWaitProcs::terminated);
        FForm->show();
    }
    template <typename T>
    T* child(const char* AName) const {
        T* found = FForm->findChild<T*>(QLatin1String(AName));
        if (found == nullptr) {
            // qFatal aborts the whole run, so the callers dereference the result without checking
            // for null.
            qFatal("no child %s", AName);
        }
        return found;
    }
    QString segs() const { return child<QLabel>("lblSegs")->text(); }
    QStringList listed() const {
        QStringList lines;
        const QListWidget* list = child<QListWidget>("lbxProgsAbertos");
        for (int i = 0; i < list->count(); ++i) {
            lines.append(list->item(i)->text());
        }
        return lines;
    }
    void probeTick() {
        // The clock moves before the handler runs, so the handler sees 5 s more elapsed time.
        FNow += 5s;
        FForm->Timer1Timer();
    }
    QList<int> exitCodes() const {
        QList<int> codes;
        for (const QList<QVariant>& call : *FTerminated) {
            // The first argument of each terminated emission is the exit code.
            codes.append(call.at(0).toInt());
        }
        return codes;
    }

private slots:
    void initTestCase() { registerFormFonts(); }
    void cleanup() {
        // The spy goes before the form it watches.
        FTerminated.reset();
        FForm.reset();
        FDialogs.clear();
    }

    void form_data();
    void form();
    void timers();
    void countdownToTheEnd();
    void fecharCountsTheLines();
    void closeBoxEndsWithZero();
    void portTakenShowsTheErrorAndEndsAsCouldNotProbe();
    void failedSendShowsOneBox();
};

void TWaitWindowTest::form_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    // Each row holds an objectName, its expected geometry and its text. An empty text is not
    // compared, because only labels and buttons have their text checked.
    QTest::newRow("Label1") << "Label1" << QRect(8, 8, 271, 13)
                            << "Usuários do sistema localizados em outros computadores";
    QTest::newRow("lblStatus") << "lblStatus" << QRect(8, 208, 57, 13) << "Testando...";
    QTest::newRow("Label2")
        << "Label2" << QRect(8, 24, 391, 13)
        << "Essa tela será fechada automaticamente caso nenhum usuário seja detectado em";
    QTest::newRow("lblSegs") << "lblSegs" << QRect(8, 40, 33, 13) << "20 segundos";
    QTest::newRow("lbxProgsAbertos") << "lbxProgsAbertos" << QRect(8, 56, 391, 150) << QString();
    QTest::newRow("Button2") << "Button2" << QRect(323, 249, 75, 25) << "Fechar";
    QTest::newRow("pbar") << "pbar" << QRect(8, 224, 391, 17) << QString();
}

void TWaitWindowTest::form() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    createForm();
    QCOMPARE(FForm->windowTitle(), QStringLiteral("Esperar Fechamento de Processos"));
    QCOMPARE(FForm->size(), QSize(406, 282));
    QWidget* widget = child<QWidget>(name.toLatin1().constData());
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        // Labels size themselves to their text from their top left corner.
        QCOMPARE(label->pos(), geometry.topLeft());
        QCOMPARE(label->height(), geometry.height());
        QCOMPARE(label->text(), text);
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QCOMPARE(button->text(), text);
    }
    // overflowingTexts is expected to report nothing in the freshly shown form.
    QCOMPARE(overflowingTexts(*FForm), QStringList());
    QCOMPARE(child<QProgressBar>("pbar")->maximum(), 5000);
    QVERIFY(FDialogs.shown().isEmpty());
}

void TWaitWindowTest::timers() {
    // This is built without the clock argument and without stopping the timers, so the intervals
    // checked here are the form's own defaults and the timers run for real.
    FForm = std::make_unique<TfrmMainWaitProcs>(FDialogs, loopback());
    QCOMPARE(FForm->Timer1.interval(), 5000);
    QCOMPARE(FForm->Timer2.interval(), 10);
    QVERIFY(FForm->Timer1.isActive());
    // QTRY_COMPARE keeps the event loop running until the status text changes, which needs the
    // live timers.
    QTRY_COMPARE(child<QLabel>("lblStatus")->text(),
                 QStringLiteral("Esperando respostas de programas ativos"));
}

void TWaitWindowTest::countdownToTheEnd() {
    createForm();
    QStringList shown;
    for (int tick = 0; tick < 4; ++tick) {
        probeTick();
        shown.append(segs());
    }
    // The countdown starts at 20 segundos and each 5 s tick takes 5 off: 15, 10, 5, 0. At 0 the
    // window ends with code 0.
    QCOMPARE(shown, QStringList({QStringLiteral("15 segundos"), QStringLiteral("10 segundos"),
                                 QStringLiteral("5 segundos"), QStringLiteral("0 segundos")}));
    QCOMPARE(exitCodes(), QList<int>{0});
    QCOMPARE(overflowingTexts(*FForm), QStringList());
}

void TWaitWindowTest::fecharCountsTheLines() {
    createForm();
    probeTick();
    FForm->IsAliveReceived(QStringLiteral("10.0.0.7"), 7241, QStringLiteral("Erp"));
    // This differs from the previous reply only in the case of the name, and the expected list
    // shows it is not added again.
    FForm->IsAliveReceived(QStringLiteral("10.0.0.7"), 7241, QStringLiteral("ERP"));
    FForm->IsAliveReceived(QStringLiteral("10.0.0.8"), 7241, QStringLiteral("Erp"));
    QCOMPARE(listed(), QStringList({QStringLiteral("10.0.0.7:7241:Erp"),
                                    QStringLiteral("10.0.0.8:7241:Erp")}));
    QCOMPARE(segs(), QStringLiteral("15 segundos"));
    QTest::mouseClick(child<QPushButton>("Button2"), Qt::LeftButton);
    // Fechar ends with the number of listed lines, here the two entries.
    QCOMPARE(exitCodes(), QList<int>{2});
}

void TWaitWindowTest::closeBoxEndsWithZero() {
    createForm();
    FForm->IsAliveReceived(QStringLiteral("10.0.0.7"), 7241, QStringLiteral("Erp"));
    FForm->close();
    // Closing the window ends with 0 even when a line is listed, unlike Fechar.
    QCOMPARE(exitCodes(), QList<int>{0});
}

void TWaitWindowTest::portTakenShowsTheErrorAndEndsAsCouldNotProbe() {
    createForm();
    const int taken = FForm->wait().daemon()->boundPort();
    // The first form is kept alive in first, so its daemon still holds the port when the second
    // form tries to bind the same HTTP port.
    const auto first = std::move(FForm);
    TWaitProcsSettings settings = loopback();
    settings.FHttpPort = taken;
    createForm(settings);
    QCOMPARE(FDialogs.texts(TBoxKind::bkError).size(), 1);
    probeTick();
    // One box appears at creation, and the next tick ends the window with cExitCouldNotProbe.
    QCOMPARE(exitCodes(), QList<int>{cExitCouldNotProbe});
}

void TWaitWindowTest::failedSendShowsOneBox() {
    TWaitProcsSettings settings = loopback();
    // The send to probe port 0 is expected to fail. After three ticks there is still a single
    // error box, and the status stays on the sending text.
    settings.FProbePorts = {0};
    createForm(settings);
    for (int tick = 0; tick < 3; ++tick) {
        probeTick();
    }
    QCOMPARE(FDialogs.texts(TBoxKind::bkError).size(), 1);
    QCOMPARE(child<QLabel>("lblStatus")->text(),
             QStringLiteral("Enviando checagem de desligamento..."));
}

QTEST_MAIN(TWaitWindowTest)
#include "WaitWindowTest.moc"
