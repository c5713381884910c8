/*
 * Drives the main server window with Qt Test against the real controller, recorded dialog boxes
 * and a configuration file in a temporary folder. init writes port 0 and builds the container with
 * a logger on the temporary log. Each test then creates the window, which starts the service, and
 * cleanup destroys the window before the container. The window's timer is set to 10 ms; its ticks
 * refresh the banner, the buttons and the tray hint, so most checks wait for a tick rather than
 * reading state at once. Tests cover minimising to the tray, showing from it, failed starts, port
 * changes, a missing configuration, closing, layout and caption fitting.
 */
#include "FormFit.h"
#include "FormFonts.h"
#include "ProgramPath.h"
#include "RecordingDialogs.h"
#include "TestFiles.h"
#include "TrayIconServer.h"
#include "unFrmMainServer.h"
#include "unSC.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// The CR separates the general message from its cause, the same form the logged messages use.
const QString invalidPort = QStringLiteral(
    "Erro ao Atualizar as Configurações do Gerenciador.\rValor inválido para a Porta do Servidor.");

} // namespace

// The window runs the real controller: its configuration and log lie in a temporary
// folder, and port 0 lets the system choose a free port.
class MainServerWindowTest final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FDir;
    const QString FIni = FDir.filePath(QStringLiteral("Norvasign.ini"));
    const QString FLog = FDir.filePath(QStringLiteral("Norvasign.log"));
    std::unique_ptr<TSC> FSC;
    TRecordingDialogs FDialogs;
    std::unique_ptr<TfrmMainServer> FForm;

    // Truncates and rewrites the file with a single PORTA key, so a test can switch ports between
    // starts.
    void writePort(int APort) {
        QFile file(FIni);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[CONFIGURACAO]\r\nPORTA=" + QByteArray::number(APort) + "\r\n");
    }
    QString logText() const {
        QFile file(FLog);
        // Latin-1 decoding gives one character per byte, which is enough to search for ASCII
        // labels such as "   ERRO   ".
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    }
    // Creates and shows the window as the program does; ticks every 10 ms.
    TLogger logger() const { return TLogger(FLog, TProgramPath::filePath()); }
    void createForm() {
        // The window is built on the container, the dialog recorder and a setup holding a new INI
        // configuration and logger.
        FForm = std::make_unique<TfrmMainServer>(
            *FSC, FDialogs,
            TServerControllerSetup{std::make_shared<TConfigServerINI>(FIni), logger()});
        FForm->show();
        timer()->setInterval(10);
    }
    template <typename T>
    T* child(const char* AName) const {
        T* found = FForm->findChild<T*>(QLatin1String(AName));
        // qFatal stops the run, so a renamed child is reported by name rather than failing later
        // on a null pointer.
        if (found == nullptr) {
            qFatal("no child %s", AName);
        }
        return found;
    }
    QTimer* timer() const { return child<QTimer>("Timer1"); }
    QLabel* banner() const { return child<QLabel>("lblStatusServer"); }
    QTreeWidget* list() const { return child<QTreeWidget>("lstConfigServer"); }
    QString listedPort() const {
        // Empty unless the list holds exactly one row, as when no controller was created.
        return list()->topLevelItemCount() == 1 ? list()->topLevelItem(0)->text(1) : QString();
    }
    QStringList errors() const { return FDialogs.texts(TBoxKind::bkError); }
    // The input boxes shown, as "caption|prompt|value offered".
    QStringList queries() const {
        QStringList queries;
        for (const TShownBox& box : FDialogs.shown()) {
            if (box.FKind == TBoxKind::bkInput) {
                queries.append(box.FTitle + u'|' + box.FText + u'|' + box.FValue);
            }
        }
        return queries;
    }
    QColor bannerColor() const { return banner()->palette().color(QPalette::Window); }
    QSystemTrayIcon* trayIcon() const {
        return child<TTrayIconServer>("TrayIcon1")->findChild<QSystemTrayIcon*>();
    }
    // Waits for a tick that shows the service in AStarted.
    bool tickShows(bool AStarted) {
        const QString text = AStarted ? QStringLiteral("Gerenciador Iniciado")
                                      : QStringLiteral("Gerenciador Parado");
        // qWaitFor polls until the banner text and both button states agree at once, or its
        // timeout passes.
        return QTest::qWaitFor([&] {
            return banner()->text() == text &&
                   child<QPushButton>("btnStartServer")->isEnabled() == !AStarted &&
                   child<QPushButton>("btnStopServer")->isEnabled() == AStarted;
        });
    }
    // A null answer cancels the input box.
    void changePort(const QString& AAnswer) {
        // The first row is made current, because the update action warns instead of asking when
        // nothing is selected.
        list()->setCurrentItem(list()->topLevelItem(0));
        FDialogs.setNextInput(AAnswer.isNull() ? std::nullopt : std::optional<QString>(AAnswer));
        child<QAction>("updConfigServer")->trigger();
    }

private slots:
    void initTestCase() { QVERIFY(registerFormFonts()); }
    void init() {
        // The log is removed so error counts start from zero in each test.
        QFile::remove(FLog);
        writePort(0);
        // A fresh recorder clears the boxes shown and any queued input answer.
        FDialogs = TRecordingDialogs();
        FSC = std::make_unique<TSC>(logger());
    }
    void cleanup() {
        // The window is built on the container, so it is destroyed first.
        FForm.reset();
        FSC.reset();
        QFile::remove(FIni);
        QFile::remove(FLog);
    }

    void startsMinimisedThenHidesAtTheTickOnlyWithATray_data() {
        QTest::addColumn<bool>("tray");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray") << false;
    }
    void startsMinimisedThenHidesAtTheTickOnlyWithATray() {
        QFETCH(bool, tray);
        FDialogs.setSystemTrayAvailable(tray);
        createForm();
        // Before any tick, the window is already minimised and the service already running.
        QVERIFY(FForm->isMinimized());
        QVERIFY(FSC->dsSvr.Started());
        // The configured port 0 is listed as written, not the port the system bound.
        QCOMPARE(listedPort(), QStringLiteral("0"));
        QCOMPARE(trayIcon()->toolTip(), QStringLiteral("Gerenciador de Assinatura Digital"));

        QVERIFY(tickShows(true));
        // A running service shows a green banner with white text.
        QCOMPARE(bannerColor(), QColor(0, 128, 0));
        QCOMPARE(banner()->palette().color(QPalette::WindowText), QColor(Qt::white));
        // With a tray the tick hides the window; without one it stays visible, though still
        // minimised.
        QTRY_COMPARE(FForm->isVisible(), !tray);
        QVERIFY(FForm->isMinimized());
        QVERIFY(trayIcon()->toolTip().endsWith(QStringLiteral("\nMonitoramento: INICIADO")));
        QVERIFY(errors().isEmpty());
        QVERIFY(!logText().contains(QStringLiteral("   ERRO   ")));
    }

    // The tray icon and its menu bring the window back in its normal state.
    void showsFromTheTray_data() {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("double-click") << true;
        QTest::newRow("Exibir Gerenciador") << false;
    }
    void showsFromTheTray() {
        QFETCH(bool, doubleClick);
        createForm();
        // With the recorder's default tray availability, the tick hides the window.
        QTRY_VERIFY(!FForm->isVisible());
        QMenu* menu = child<TTrayIconServer>("TrayIcon1")->popupMenu();
        // The tray menu holds the show entry, a separator and one more action.
        QCOMPARE(menu->actions().size(), 3);
        QVERIFY(menu->actions().at(1)->isSeparator());
        if (doubleClick) {
            emit trayIcon()->activated(QSystemTrayIcon::DoubleClick);
        } else {
            QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Exibir Gerenciador"));
            menu->actions().at(0)->trigger();
        }
        QVERIFY(FForm->isVisible());
        QVERIFY(!FForm->isMinimized());
        // After several 10 ms ticks the restored window is still shown, so a tick does not hide a
        // window that is not minimised.
        QTest::qWait(50);
        QVERIFY(FForm->isVisible());

        child<QPushButton>("btnMinimizeForm")->click();
        QVERIFY(FForm->isMinimized());
        // Minimising again lets the next tick hide it.
        QTRY_VERIFY(!FForm->isVisible());
    }

    void failedStartIsLoggedWithoutABox() {
        QTcpServer holder;
        // Holding the port on the IPv6 any-address makes the controller's own bind to that port
        // fail.
        QVERIFY(holder.listen(QHostAddress::AnyIPv6, 0));
        writePort(holder.serverPort());
        createForm();
        // The controller still exists after its start failed; the failure is only logged, once,
        // and no box appears.
        QVERIFY(FForm->hasServerController());
        QVERIFY(FForm->isMinimized());
        QCOMPARE(listedPort(), QString::number(holder.serverPort()));
        QVERIFY(tickShows(false));
        QCOMPARE(bannerColor(), QColor(255, 0, 0));
        QTRY_VERIFY(!FForm->isVisible());
        QVERIFY(errors().isEmpty());
        const QString log = logText();
        QCOMPARE(log.count(QStringLiteral("   ERRO   ")), 1);
        QVERIFY(log.contains(QStringLiteral("[Serviço] Erro na inicialização do servidor.\r")));
        QVERIFY(trayIcon()->toolTip().endsWith(QStringLiteral("\nMonitoramento: PARADO")));
    }

    void buttonsStopAndStart() {
        createForm();
        QVERIFY(tickShows(true));
        // With the timer stopped, the tray hint can change only through the menu's aboutToShow,
        // not through a tick.
        timer()->stop();
        child<QPushButton>("btnStopServer")->click();
        QVERIFY(!FSC->dsSvr.Started());
        // Trays have no mouse-move: the hint is refreshed before the tray menu opens too.
        emit child<TTrayIconServer>("TrayIcon1")->popupMenu()->aboutToShow();
        QVERIFY(trayIcon()->toolTip().endsWith(QStringLiteral("\nMonitoramento: PARADO")));
        timer()->start();
        QVERIFY(tickShows(false));

        // A start that fails from the button shows its error and logs nothing.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::AnyIPv6, 0));
        // The button start picks up the port written just now, so the listed port follows the file
        // even though the start fails.
        writePort(holder.serverPort());
        child<QPushButton>("btnStartServer")->click();
        QCOMPARE(errors().size(), 1);
        QVERIFY(!errors().first().isEmpty());
        QVERIFY(!logText().contains(QStringLiteral("   ERRO   ")));
        QCOMPARE(listedPort(), QString::number(holder.serverPort()));

        // Back to port 0, the next start succeeds and adds no box, so the error count stays at
        // one.
        writePort(0);
        child<QPushButton>("btnStartServer")->click();
        QVERIFY(tickShows(true));
        QCOMPARE(errors().size(), 1);
    }

    void changesThePort_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("started");
        // A null answer offers the current port back. "free" and "held" are replaced below by a
        // free fixed port and the holder's port. Rejected values keep the service running on the
        // old port, and a port in use leaves it stopped.
        QTest::newRow("same value") << QString() << QString() << true;
        QTest::newRow("free port") << QStringLiteral("free") << QString() << true;
        QTest::newRow("zero") << QStringLiteral("0") << invalidPort << true;
        QTest::newRow("negative") << QStringLiteral("-5") << invalidPort << true;
        QTest::newRow("letters") << QStringLiteral("abc") << invalidPort << true;
        QTest::newRow("port in use")
            << QStringLiteral("held")
            << QStringLiteral("Erro ao Atualizar as Configurações do Gerenciador.\r") << false;
    }
    void changesThePort() {
        QFETCH(QString, answer);
        QFETCH(QString, error);
        QFETCH(bool, started);
        // A fixed unused port rather than 0, so the listed value is a real number that can be
        // compared after a change.
        writePort(unusedFixedPort());
        createForm();
        QVERIFY(FSC->dsSvr.Started());
        const QString before = listedPort();

        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::AnyIPv6, 0));
        QString expectedPort = before;
        if (answer.isNull()) {
            answer = before;
        } else if (answer == QStringLiteral("free")) {
            answer = QString::number(unusedFixedPort());
            expectedPort = answer;
        } else if (answer == QStringLiteral("held")) {
            answer = QString::number(holder.serverPort());
        }
        changePort(answer);

        // The box is titled "Configuração do Gerenciador", asks for "Porta" and offers the current
        // port.
        QCOMPARE(queries(),
                 QStringList{QStringLiteral("Configuração do Gerenciador|Porta|") + before});
        if (error.isEmpty()) {
            QVERIFY2(errors().isEmpty(), qPrintable(errors().join(u'\n')));
        } else {
            QCOMPARE(errors().size(), 1);
            QVERIFY2(errors().first().startsWith(error), qPrintable(errors().first()));
        }
        // Only the free port changes the list; rejected and failing answers keep the old value.
        QCOMPARE(listedPort(), expectedPort);
        QCOMPARE(FSC->dsSvr.Started(), started);
        if (started) {
            // While running, the bound port equals the listed one.
            QCOMPARE(FSC->dsTCP.boundPort(), expectedPort.toInt());
        }
        QVERIFY(tickShows(started));
    }

    void cancelledOrUnselectedChangesNothing() {
        createForm();
        changePort(QString());
        QCOMPARE(queries().size(), 1);
        QVERIFY(errors().isEmpty());

        // With nothing selected, the action shows a warning instead of an input box, so the query
        // count stays at one.
        list()->clearSelection();
        child<QAction>("updConfigServer")->trigger();
        QCOMPARE(FDialogs.texts(TBoxKind::bkWarning),
                 QStringList{QStringLiteral("Selecione o Parâmetro que deseja alterar.")});
        QCOMPARE(queries().size(), 1);
        QCOMPARE(listedPort(), QStringLiteral("0"));
        QVERIFY(FSC->dsSvr.Started());
    }

    // Without its configuration file the window shows the error once, stays shown and
    // keeps ticking without failing.
    void missingControllerShowsTheErrorAndStaysShown() {
        // Without the INI file the controller cannot be created, and the error names the missing
        // path.
        QFile::remove(FIni);
        createForm();
        QVERIFY(!FForm->hasServerController());
        QCOMPARE(errors().size(), 1);
        QVERIFY(errors().first().contains(FIni));
        QVERIFY(!FForm->isMinimized());
        QCOMPARE(banner()->text(), QStringLiteral("Gerenciador Parado"));
        QVERIFY(!child<QPushButton>("btnStartServer")->isEnabled());
        QVERIFY(!child<QPushButton>("btnStopServer")->isEnabled());
        // The window waits through several ticks. Then the disabled buttons do nothing, and the
        // update action adds only its selection warning, since the list is empty.
        QTest::qWait(100);
        child<QPushButton>("btnStartServer")->click();
        child<QPushButton>("btnStopServer")->click();
        child<QAction>("updConfigServer")->trigger();
        QCOMPARE(errors().size(), 1);
        QCOMPARE(FDialogs.texts(TBoxKind::bkWarning).size(), 1);
        QVERIFY(FForm->isVisible());
        QVERIFY(!FSC->dsSvr.Started());
        QCOMPARE(list()->topLevelItemCount(), 0);
    }

    void closingStopsTheService() {
        createForm();
        QVERIFY(FSC->dsSvr.Started());
        // The closed signal must fire exactly once, and the service is stopped once the window is
        // gone.
        QSignalSpy closed(FForm.get(), &TfrmMainServer::closed);
        child<QAction>("actCloseForm")->trigger();
        QCOMPARE(closed.size(), 1);
        FForm.reset();
        QVERIFY(!FSC->dsSvr.Started());
    }

    void configMenuHasCancelAsItsDefault() {
        createForm();
        const QMenu* menu = child<QMenu>("mnuConfig");
        QCOMPARE(menu->actions().size(), 3);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Alterar Configuração"));
        // The first entry is the change action, but the default is Cancel.
        QCOMPARE(menu->defaultAction()->text(), QStringLiteral("Cancelar"));
    }

    void childrenFollowTheirAnchors_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("design");
        QTest::addColumn<QRect>("grown");
        // At design size 527×243, growing by 100 wide and 50 tall widens the banner by 100 and
        // grows the list by 100×50. Both buttons move down 50 and keep their x, so they are
        // anchored to the left and bottom.
        QTest::newRow("banner") << QStringLiteral("lblStatusServer") << QRect(7, 4, 513, 31)
                                << QRect(7, 4, 613, 31);
        QTest::newRow("list") << QStringLiteral("lstConfigServer") << QRect(7, 41, 513, 111)
                              << QRect(7, 41, 613, 161);
        QTest::newRow("start") << QStringLiteral("btnStartServer") << QRect(7, 160, 165, 73)
                               << QRect(7, 210, 165, 73);
        QTest::newRow("minimise") << QStringLiteral("btnMinimizeForm") << QRect(355, 160, 165, 73)
                                  << QRect(355, 210, 165, 73);
    }
    void childrenFollowTheirAnchors() {
        QFETCH(QString, name);
        QFETCH(QRect, design);
        QFETCH(QRect, grown);
        // Without a tray the window stays shown, so its children can be measured.
        FDialogs.setSystemTrayAvailable(false);
        createForm();
        actShow();
        auto* widget = FForm->findChild<QWidget*>(name);
        QVERIFY(widget != nullptr);
        QCOMPARE(FForm->size(), QSize(527, 243));
        QTRY_COMPARE(widget->geometry(), design);
        FForm->resize(627, 293);
        QTRY_COMPARE(widget->geometry(), grown);
    }

    void captionsFitTheirControls() {
        FDialogs.setSystemTrayAvailable(false);
        createForm();
        actShow();
        const QStringList overflowing = overflowingTexts(*FForm);
        QVERIFY2(overflowing.isEmpty(), qPrintable(overflowing.join(u'\n')));
    }

    void trayHintIsCutToWhatTheTrayShows() {
        // "a\rb" plus 200 characters is longer than the tray allows. The CR becomes LF, the text
        // is cut to FMaxHintLength, and empty text stays empty.
        const QString hint = QStringLiteral("a\rb") + QString(200, u'x');
        const QString shown = TTrayIconServer::tooltipText(hint);
        QCOMPARE(shown.size(), TTrayIconServer::FMaxHintLength);
        QVERIFY(shown.startsWith(QStringLiteral("a\nb")));
        QCOMPARE(TTrayIconServer::tooltipText(QString()), QString());
    }

private:
    void actShow() {
        // Waits until the window is exposed, so geometry and font metrics are final before
        // measuring.
        child<QAction>("actShowForm")->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    }
};

QTEST_MAIN(MainServerWindowTest)
#include "MainServerWindowTest.moc"
