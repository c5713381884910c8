/*
 * Drives TQtDialogs' message boxes and input query under Qt Test. Each modal dialog is answered
 * from a polling timer that fires inside the dialog's own event loop. messageBoxes checks the
 * icon, the title (the application display name when the given title is empty), plain-text format,
 * CR and CRLF both turned into line feeds, the buttons offered and what question returns.
 * inputQuery checks the title, prompt and offered text. An accepted dialog must return the typed
 * value and a cancelled one nullopt. Each answer is scheduled before the blocking call, which
 * returns only once the box is closed.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <optional>

namespace {

// Runs AAnswer on the first modal box that opens, from the box's own event loop.
void answerNextBox(std::function<void(QWidget*)> AAnswer) {
    // Parented to qApp so the timer outlives this function; it polls every 5 ms because the box
    // becomes the active modal widget only after the blocking dialog call has started its event
    // loop.
    auto* poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, AAnswer] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            // Stopped before answering so the same timer cannot answer a second box, and deleted
            // later because it is still inside its own timeout slot.
            poll->stop();
            poll->deleteLater();
            AAnswer(box);
        }
    });
    poll->start();
}

// Snapshot of the message box taken before the click closes it, so the test can compare the fields
// after the dialog call returns.
struct TSeenBox final {
    QMessageBox::Icon FIcon = QMessageBox::NoIcon;
    QString FTitle;
    QString FText;
    Qt::TextFormat FFormat = Qt::AutoText;
    QMessageBox::StandardButtons FButtons;
};

// Notes what the message box shows and presses AButton on it.
void pressOnNextBox(QMessageBox::StandardButton AButton, TSeenBox& ASeen) {
    answerNextBox([AButton, &ASeen](QWidget* AWidget) {
        auto* box = qobject_cast<QMessageBox*>(AWidget);
        QVERIFY(box != nullptr);
        ASeen = {box->icon(), box->windowTitle(), box->text(), box->textFormat(),
                 box->standardButtons()};
        // The button pressed comes from the row's press column, which each row picks from among
        // the buttons it expects to be offered.
        box->button(AButton)->click();
    });
}

} // namespace

class DialogsTest final : public QObject {
    Q_OBJECT

private slots:
    // Rows with an empty title expect this name as the box title.
    void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("Programa")); }

    void messageBoxes_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("press");
        QTest::addColumn<bool>("answer");
        // Enum values are stored as int so the data columns hold plain types; yesNo is the OR of
        // both flags, the set a question box must offer.
        const int ok = QMessageBox::Ok;
        const int yesNo = QMessageBox::Yes | QMessageBox::No;
        QTest::newRow("information")
            << "information"
            << "arkivo" << int(QMessageBox::Information) << ok << ok << false;
        QTest::newRow("warning, display name")
            << "warning" << QString() << int(QMessageBox::Warning) << ok << ok << false;
        QTest::newRow("error") << "error"
                               << "arkivo" << int(QMessageBox::Critical) << ok << ok << false;
        QTest::newRow("error, display name")
            << "error" << QString() << int(QMessageBox::Critical) << ok << ok << false;
        QTest::newRow("question, yes") << "question" << QString() << int(QMessageBox::Question)
                                       << yesNo << int(QMessageBox::Yes) << true;
        QTest::newRow("question, no") << "question" << QString() << int(QMessageBox::Question)
                                      << yesNo << int(QMessageBox::No) << false;
    }
    // Titled with the program's name, lone CRs as line breaks, never read as HTML.
    void messageBoxes() {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(int, icon);
        QFETCH(int, buttons);
        QFETCH(int, press);
        QFETCH(bool, answer);
        TQtDialogs dialogs(title);
        // Mixes a lone CR, a CRLF and HTML tags: the expected text has both breaks as single LFs
        // and the tags kept as literal characters.
        const QString text = QStringLiteral("<b>Erro</b> no arquivo.\rLinha dois\r\nLinha três");
        TSeenBox seen;
        // Scheduled before the dialog call, which blocks until the box is pressed.
        pressOnNextBox(static_cast<QMessageBox::StandardButton>(press), seen);
        bool answered = false;
        if (kind == QLatin1String("information")) {
            dialogs.information(nullptr, text);
        } else if (kind == QLatin1String("warning")) {
            dialogs.warning(nullptr, text);
        } else if (kind == QLatin1String("error")) {
            dialogs.error(nullptr, text);
        } else {
            // Only question returns a value; the other kinds leave answered false, matching their
            // rows.
            answered = dialogs.question(nullptr, text);
        }
        QCOMPARE(int(seen.FIcon), icon);
        QCOMPARE(seen.FTitle, title.isEmpty() ? QStringLiteral("Programa") : title);
        QCOMPARE(seen.FText, QStringLiteral("<b>Erro</b> no arquivo.\nLinha dois\nLinha três"));
        QCOMPARE(seen.FFormat, Qt::PlainText);
        QCOMPARE(int(seen.FButtons), buttons);
        QCOMPARE(answered, answer);
    }

    void inputQuery_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("cancelled") << false;
    }
    void inputQuery() {
        QFETCH(bool, accept);
        TQtDialogs dialogs;
        QString title;
        QString prompt;
        QString offered;
        answerNextBox([&](QWidget* AWidget) {
            auto* box = qobject_cast<QInputDialog*>(AWidget);
            QVERIFY(box != nullptr);
            title = box->windowTitle();
            prompt = box->labelText();
            offered = box->textValue();
            // Replaces the offered 8080 so that an accepted result can be told apart from the
            // default.
            box->setTextValue(QStringLiteral("9090"));
            accept ? box->accept() : box->reject();
        });
        const std::optional<QString> value =
            dialogs.inputQuery(nullptr, QStringLiteral("Configuração do Gerenciador"),
                               QStringLiteral("Porta"), QStringLiteral("8080"));
        QCOMPARE(title, QStringLiteral("Configuração do Gerenciador"));
        QCOMPARE(prompt, QStringLiteral("Porta"));
        QCOMPARE(offered, QStringLiteral("8080"));
        // Cancelling must give nullopt even though the text was changed before the reject.
        QCOMPARE(value, accept ? std::optional<QString>(QStringLiteral("9090")) : std::nullopt);
    }
};

QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
