/*
 * Drives the check-version window offscreen with Qt Test. init builds a fresh temporary folder,
 * update service and signing key for every test, and cleanup tears them down after the form.
 * Helpers write the settings, versions and published-installer files before the form is built from
 * a setup. That setup replaces the shell opener, the random source, the separators and the dialog
 * boxes with recorders or fixed answers. The tests then click buttons or trigger tray actions.
 * They check the log, button states, tray balloons, the unattended state and how many times the
 * terminated signal fired.
 */
#include "UFrmMainMoxCheckVersion.h"

#include "FormFit.h"
#include "FormFonts.h"
#include "RecordingDialogs.h"
#include "RenovixTestSupport.h"
#include "TestFiles.h"
#include "TrayIconChecarVersao.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Upper bound for the polling waits, which return as soon as their condition holds.
constexpr int cWaitMs = 60000;
const QString cInstaller = QStringLiteral("Vendas-update-2.1.0.7.exe");
const QString cQuestion = QStringLiteral(
    "O instalador ainda não está disponível nesse computador. É necessário fazer o download à "
    "partir da internet. Iniciar download do instalador?");
const QString cBusyDownloading =
    QStringLiteral("Download em andamento: aguarde o fim ou clique em Cancelar.");

// AWord carries its own surrounding spaces, so " download " and " instalação " fit between "para"
// and the version.
QString balloon(const char* AWord) {
    return QStringLiteral("Tessaran Vendas\r\nNova versão disponível para") +
           QString::fromUtf8(AWord) +
           QStringLiteral("(2.1.0.7)\r\nClique com o botão direito para iniciar a atualização");
}

} // namespace

// Registers TUnattendedState with Qt's meta-type system so it can travel inside a QVariant.
Q_DECLARE_METATYPE(TUnattendedState)

// The window offscreen against the test update service on loopback: a program folder
// "Vendas" with its Renovix.ini, a packages folder, a minisign key; the boxes, the tray's
// presence and the desktop's opener answered by the test.
class TCheckVersionWindowTest final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TUpdateService> FService;
    std::unique_ptr<TMinisignKey> FKey;
    // Records each box the form shows and answers questions with the answer set beforehand. It
    // outlives each test, so cleanup clears it.
    TRecordingDialogs FDialogs;
    // Every file name handed to the replaced shell opener, in call order.
    QStringList FOpened;
    // What the replaced shell opener returns; init resets it to true before each test.
    bool FOpenSucceeds = true;
    std::unique_ptr<TfrmMainChecarVersao> FForm;
    // Created right after the form, so it counts terminated signals emitted once construction has
    // finished.
    std::unique_ptr<QSignalSpy> FTerminated;
    // "/auto" with a second argument; startMode_data shows this starts the unattended timer at 500
    // ms instead of the random delay.
    const QStringList FAutoNow{QStringLiteral("/auto"), QStringLiteral("1")};

    QString folder() const { return FDir->filePath(QStringLiteral("Vendas")); }
    QString packagesDir() const { return FDir->filePath(QStringLiteral("pacotes")); }
    QString installerPath() const { return packagesDir() + QLatin1Char('/') + cInstaller; }
    QString publishedPath() const {
        return FService->root() + QStringLiteral("/Vendas/") + cInstaller;
    }

    // Renovix.ini with the service's URLs; APackages is the path the installers come from.
    void writeSettings(const QString& APackages = QStringLiteral("/mox/"),
                       const QByteArray& AExtra = QByteArray()) {
        // Rewrites the whole file each time, so keys a test needs besides the three URLs and the
        // key must come through AExtra.
        writeBytes(
            folder() + QStringLiteral("/Renovix.ini"),
            "[geral]\r\nurlPackages=" + FService->url(APackages).toUtf8() +
                "\r\nurlListFiles=" + FService->url(QStringLiteral("/checarVersao")).toUtf8() +
                "\r\nchavePublica=" + FKey->publicKeyLine().toUtf8() + "\r\n" + AExtra);
    }
    void writeVersions(const QByteArray& AAppVersion) {
        writeBytes(folder() + QStringLiteral("/Vendas.versions.ini"),
                   "[Vendas]\r\nappVersion=" + AAppVersion + "\r\n");
    }
    // The bytes start with "MZ" and are padded to exactly ASize, so ASize must be at least 2.
    // Signing afterwards lets the downloaded copy pass the signature check.
    void publish(qsizetype ASize) {
        QByteArray bytes("MZ");
        bytes.append(QByteArray(ASize - 2, 'i'));
        writeBytes(publishedPath(), bytes);
        FKey->sign(publishedPath());
    }
    // The installer of 2.1.0.7 downloaded earlier, recorded in Renovix.ini.
    void placeInstaller() {
        writeBytes(installerPath(), "MZ instalador 2.1.0.7");
        FKey->sign(installerPath());
        writeSettings(QStringLiteral("/mox/"), "ultimoDownload=" + cInstaller.toUtf8() +
                                                   "\r\nversaoUltimoDownload=2.1.0.7\r\n");
    }

    // Each call returns a fresh setup; tests may change fields before passing it to
    // createFormWith.
    TCheckVersionSetup setup(const QStringList& AArguments) {
        TCheckVersionSetup setup;
        setup.FChecker.FProgramFolder = folder();
        setup.FChecker.FPackagesDir = packagesDir();
        setup.FChecker.FPublicKey = FKey->publicKeyLine();
        // Short rename delay keeps the download tests fast.
        setup.FChecker.FRenameDelay = 20ms;
        setup.FChecker.FShellOpen = [this](const QString& AFileName, const QString&,
                                           const QString&) {
            FOpened.append(AFileName);
            return FOpenSucceeds;
        };
        setup.FSettingsFile = folder() + QStringLiteral("/Renovix.ini");
        setup.FArguments = AArguments;
        // Returns half the bound. A lone "/auto" therefore waits 30000 + 15000 = 45000 ms, the
        // interval startMode_data expects.
        setup.FRandom = [](int ABound) {
            return ABound / 2;
        };
        setup.FSeparators = TRegionalSeparators{QLatin1Char(','), QLatin1Char(':')};
        return setup;
    }
    void createForm(const QStringList& AArguments = {}) { createFormWith(setup(AArguments)); }
    void createFormWith(TCheckVersionSetup ASetup) {
        // Assigning a new form destroys the previous one, which lets delayDiffersAcrossStarts
        // build several in a row.
        FForm = std::make_unique<TfrmMainChecarVersao>(FDialogs, std::move(ASetup));
        FTerminated = std::make_unique<QSignalSpy>(FForm.get(), &TfrmMainChecarVersao::terminated);
        // showMainForm is false in unattended starts, so the window then stays hidden until the
        // form shows it itself.
        if (FForm->showMainForm()) {
            FForm->show();
        }
    }

    template <typename T>
    T* child(const char* AName) const {
        T* found = FForm->findChild<T*>(QLatin1String(AName));
        if (found == nullptr) {
            // Aborts the whole run with the missing name, rather than failing later on a null
            // pointer.
            qFatal("no child %s", AName);
        }
        return found;
    }
    QPushButton* button(const char* AName) const { return child<QPushButton>(AName); }
    QStringList log() const {
        // One entry per log line; an empty log still yields one empty entry.
        return child<QPlainTextEdit>("mmoLog")->toPlainText().split(QLatin1Char('\n'));
    }
    TTrayIconChecarVersao& tray() const { return FForm->tray(); }
    // Runs AAction once, at the first progress of the download that follows.
    void atFirstProgress(std::function<void()> AAction) {
        auto* bar = child<QProgressBar>("pbar");
        // The connection lives in a shared pointer captured by the lambda, so the lambda can
        // disconnect itself. The action therefore runs only once.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(bar, &QProgressBar::valueChanged, this,
                              [connection, AAction = std::move(AAction)](int AValue) {
                                  // Skips the reset to 0 at the start of a download. The tests
                                  // trigger the download with a click that returns only when the
                                  // download has ended, so the action runs inside that click.
                                  if (AValue > 0) {
                                      disconnect(*connection);
                                      AAction();
                                  }
                              });
    }
    void waitForOffer() {
        QTRY_COMPARE_WITH_TIMEOUT(FForm->state(), TUnattendedState::usOffering, cWaitMs);
    }

private slots:
    // Runs once before the first test, not before each one.
    void initTestCase() { registerFormFonts(); }
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        QDir(FDir->path()).mkpath(QStringLiteral("Vendas"));
        QDir(FDir->path()).mkpath(QStringLiteral("pacotes"));
        FService = std::make_unique<TUpdateService>();
        // A zero port means the service is not listening, and every later request would fail.
        QVERIFY(FService->port() > 0);
        QDir(FService->root()).mkpath(QStringLiteral("Vendas"));
        FService->setVersionReply("2.1.0.7\n");
        FKey = std::make_unique<TMinisignKey>(FDir->path());
        QVERIFY(!FKey->publicKeyLine().isEmpty());
        writeSettings();
        FOpened.clear();
        FOpenSucceeds = true;
    }
    void cleanup() {
        // The spy goes before the form it watches, and the form goes before the service, key and
        // folder it uses. The shared dialog recorder is emptied and its tray availability restored
        // for the next test.
        FTerminated.reset();
        FForm.reset();
        FDialogs.clear();
        FDialogs.setSystemTrayAvailable(true);
        FKey.reset();
        FService.reset();
        FDir.reset();
    }

    void form_data();
    void form();
    void popupMenu();
    void startMode_data();
    void startMode();
    void delayDiffersAcrossStarts();
    void withoutVersionsFileTheProgramEnds();
    void installerOnDiskIsStartedWithoutQuestion();
    void offerAnsweredNoDoesNothing();
    void downloadFromTheTrayShowsTheWindowFirst();
    void withoutTrayTheWindowShowsTheOffer();
    void failedStartShowsTheWindow();
    void cancelWithoutDownloadIsLogged();
    void cancelledDownloadDisablesInstallWithoutBalloon();
    void clicksDuringDownloadAreRefused();
    void failedDownloadOffersTheDownloadAgain();
    void interactiveDownloadShowsProgressAndTheTray();
    void installerThatCannotBeOpenedKeepsTheProgram();
    void windowAnswersDuringTheCheck();
    void sairEnds();
};

// Each row names one child and its expected geometry, text and enabled state. For labels only the
// top-left corner is compared, so their zero widths are never checked.
void TCheckVersionWindowTest::form_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("Button1") << "Button1" << QRect(6, 6, 75, 25) << "Checar" << true;
    QTest::newRow("btnDownload") << "btnDownload" << QRect(86, 6, 75, 25) << "Download" << false;
    QTest::newRow("btnInstall") << "btnInstall" << QRect(167, 6, 75, 25) << "Instalar" << false;
    QTest::newRow("Button2") << "Button2" << QRect(357, 11, 67, 20) << "Cancelar" << true;
    QTest::newRow("pbar") << "pbar" << QRect(1, 44, 428, 17) << QString() << true;
    QTest::newRow("lblProgress") << "lblProgress" << QRect(8, 64, 0, 13) << "Esperando" << true;
    QTest::newRow("lblSpeed") << "lblSpeed" << QRect(8, 80, 0, 13) << "Esperando" << true;
    QTest::newRow("mmoLog") << "mmoLog" << QRect(0, 96, 432, 194) << QString() << true;
}

void TCheckVersionWindowTest::form() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    createForm();
    QCOMPARE(FForm->windowTitle(), QStringLiteral("Checar versão"));
    QCOMPARE(FForm->size(), QSize(432, 290));
    QWidget* widget = child<QWidget>(name.toLatin1().constData());
    QCOMPARE(widget->isEnabled(), enabled);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->pos(), geometry.topLeft());
        QCOMPARE(label->text(), text);
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    if (auto* pushButton = qobject_cast<QPushButton*>(widget)) {
        QCOMPARE(pushButton->text(), text);
    }
    // No child text may be cut off at the window's size and fonts.
    QCOMPARE(overflowingTexts(*FForm), QStringList());
    QVERIFY(!FForm->timerAuto.isActive());
    QCOMPARE(FForm->timerAuto.interval(), 500);
    QVERIFY(!tray().isVisible());
    QVERIFY(FDialogs.shown().isEmpty());

    // The log keeps its height along the bottom edge.
    FForm->resize(600, 400);
    // After resizing to 600×400 the log keeps its 194-pixel height. Its top moves from 96 to 400 −
    // 194 = 206 and its width follows the window.
    QCOMPARE(child<QWidget>("mmoLog")->geometry(), QRect(0, 206, 600, 194));
    QCOMPARE(child<QWidget>("mmoLog")->font().pixelSize(), 13);
}

void TCheckVersionWindowTest::popupMenu() {
    createForm();
    QStringList items;
    for (const QAction* action : tray().popupMenu()->actions()) {
        // Separators are written as "-" so the whole menu compares as one list.
        items.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    QCOMPARE(items, QStringList({QStringLiteral("Iniciar Instalador"), QStringLiteral("-"),
                                 QStringLiteral("Abrir Gerenciador"), QStringLiteral("-"),
                                 QStringLiteral("Sair")}));
    FForm->hide();
    // Reopening from the tray shows the window without ending the program.
    tray().Abrir1->trigger();
    QVERIFY(FForm->isVisible());
    QCOMPARE(FTerminated->count(), 0);
}

// Only a lowercase "/auto" in first place starts unattended mode. Alone, it waits 30000 ms plus
// the random part, which is 45000 here. Followed by any second argument, even an empty one, it
// waits 500 ms.
void TCheckVersionWindowTest::startMode_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("unattended");
    QTest::addColumn<int>("interval");
    QTest::newRow("none") << QStringList() << false << 500;
    QTest::newRow("capitals") << QStringList{QStringLiteral("/AUTO")} << false << 500;
    QTest::newRow("no slash") << QStringList{QStringLiteral("auto")} << false << 500;
    QTest::newRow("second place") << QStringList{QStringLiteral("x"), QStringLiteral("/auto")}
                                  << false << 500;
    QTest::newRow("alone") << QStringList{QStringLiteral("/auto")} << true << 45000;
    QTest::newRow("with a second argument")
        << QStringList{QStringLiteral("/auto"), QStringLiteral("agora")} << true << 500;
    QTest::newRow("with an empty second argument")
        << QStringList{QStringLiteral("/auto"), QString()} << true << 500;
}

void TCheckVersionWindowTest::startMode() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, unattended);
    QFETCH(int, interval);
    createForm(arguments);
    QCOMPARE(FForm->showMainForm(), !unattended);
    QCOMPARE(FForm->isVisible(), !unattended);
    QCOMPARE(FForm->timerAuto.isActive(), unattended);
    QCOMPARE(FForm->timerAuto.interval(), interval);
    QCOMPARE(FForm->state(), unattended ? TUnattendedState::usWaiting : TUnattendedState::usNone);
}

void TCheckVersionWindowTest::delayDiffersAcrossStarts() {
    QSet<int> intervals;
    for (int start = 0; start < 5; ++start) {
        // Same setup as other tests, but with the real generator, so each of the five forms draws
        // its own delay.
        TCheckVersionSetup each = setup({QStringLiteral("/auto")});
        each.FRandom = randomBelow;
        createFormWith(std::move(each));
        const int interval = FForm->timerAuto.interval();
        QVERIFY2(interval >= 30000 && interval < 60000, qPrintable(QString::number(interval)));
        intervals.insert(interval);
    }
    QVERIFY(intervals.size() > 1);
}

// No versions file: the check still runs and logs the latest version, then the program ends
// without a balloon or window.
void TCheckVersionWindowTest::withoutVersionsFileTheProgramEnds() {
    createForm(FAutoNow);
    QTRY_COMPARE_WITH_TIMEOUT(FTerminated->count(), 1, cWaitMs);
    QVERIFY(log().contains(QStringLiteral("Última versão encontrada: 2.1.0.7")));
    QCOMPARE(tray().balloonsShown(), 0);
    QVERIFY(!FForm->isVisible());
}

void TCheckVersionWindowTest::installerOnDiskIsStartedWithoutQuestion() {
    writeVersions("2.1.0.6");
    placeInstaller();
    createForm(FAutoNow);
    // Enabled at construction already, because the settings record an installer that is still on
    // disk.
    QVERIFY(button("btnInstall")->isEnabled());
    waitForOffer();
    QCOMPARE(tray().balloonHint(), balloon(" instalação "));
    QVERIFY(tray().isVisible());
    QCOMPARE(tray().imageIndex(), 1);
    // With the installer present the tray action opens it without a question. It moves to the
    // installing state and ends the program at once.
    tray().A1->trigger();
    QVERIFY(FDialogs.shown().isEmpty());
    QCOMPARE(FOpened, QStringList{installerPath()});
    QCOMPARE(FForm->state(), TUnattendedState::usInstalling);
    QCOMPARE(FTerminated->count(), 1);
}

void TCheckVersionWindowTest::offerAnsweredNoDoesNothing() {
    writeVersions("2.1.0.6");
    // Only published, not on disk, so the offer is a download and the tray action first asks.
    publish(4096);
    createForm(FAutoNow);
    waitForOffer();
    QCOMPARE(tray().balloonHint(), balloon(" download "));
    QVERIFY(!button("btnInstall")->isEnabled());
    FDialogs.setNextAnswer(false);
    tray().A1->trigger();
    QCOMPARE(FDialogs.texts(TBoxKind::bkQuestion), QStringList{cQuestion});
    // Answering No keeps the window hidden, downloads nothing and stays in the offering state.
    QVERIFY(!FForm->isVisible());
    QVERIFY(!QFileInfo::exists(installerPath()));
    QCOMPARE(FForm->state(), TUnattendedState::usOffering);
    QCOMPARE(FTerminated->count(), 0);
}

void TCheckVersionWindowTest::downloadFromTheTrayShowsTheWindowFirst() {
    writeVersions("2.1.0.6");
    // Uses the service's other package path, as every test that acts in the middle of a download
    // does.
    writeSettings(QStringLiteral("/lento/"));
    publish(256 * 1024);
    createForm(FAutoNow);
    waitForOffer();
    bool visibleDuringDownload = false;
    TUnattendedState stateDuringDownload = TUnattendedState::usNone;
    atFirstProgress([&] {
        visibleDuringDownload = FForm->isVisible();
        stateDuringDownload = FForm->state();
    });
    FDialogs.setNextAnswer(true);
    tray().A1->trigger();
    QVERIFY(visibleDuringDownload);
    QCOMPARE(stateDuringDownload, TUnattendedState::usDownloading);
    QVERIFY(QFileInfo::exists(installerPath()));
    QVERIFY(FForm->isVisible());
    QCOMPARE(FForm->state(), TUnattendedState::usOffering);
    // Two balloons: the download offer, then the offer to install once the file is on disk. The
    // state returns to offering.
    QCOMPARE(tray().balloonsShown(), 2);
    QCOMPARE(tray().balloonHint(), balloon(" instalação "));
    QVERIFY(button("btnInstall")->isEnabled());
    QCOMPARE(FTerminated->count(), 0);
}

void TCheckVersionWindowTest::withoutTrayTheWindowShowsTheOffer() {
    // Without a tray the offer goes to the visible window and its log instead of a balloon.
    FDialogs.setSystemTrayAvailable(false);
    writeVersions("2.1.0.6");
    createForm(FAutoNow);
    waitForOffer();
    QVERIFY(FForm->isVisible());
    QVERIFY(!tray().isVisible());
    // The balloon text split on CRLF gives three lines, which must be the last three lines of the
    // log.
    QCOMPARE(log().mid(log().size() - 3), balloon(" download ").split(QStringLiteral("\r\n")));
    QVERIFY(button("btnDownload")->isEnabled());
    QCOMPARE(FTerminated->count(), 0);
}

// Renovix.ini cannot be written: the start stops there, "/auto" included.
void TCheckVersionWindowTest::failedStartShowsTheWindow() {
    writeVersions("2.1.0.6");
    placeInstaller();
    TCheckVersionSetup failing = setup({QStringLiteral("/auto"), QStringLiteral("1")});
    // The folder "falta" is never created, so the settings file cannot be written. This happens
    // even though an installer is recorded on disk.
    failing.FSettingsFile = FDir->filePath(QStringLiteral("falta/Renovix.ini"));
    createFormWith(std::move(failing));
    // Exactly one error box. The form then behaves like an interactive start: visible, timer off,
    // installation disabled and state none.
    QCOMPARE(FDialogs.texts(TBoxKind::bkError).size(), 1);
    QVERIFY(FForm->showMainForm());
    QVERIFY(FForm->isVisible());
    QVERIFY(!FForm->timerAuto.isActive());
    QVERIFY(!button("btnInstall")->isEnabled());
    QCOMPARE(FForm->state(), TUnattendedState::usNone);
}

void TCheckVersionWindowTest::cancelWithoutDownloadIsLogged() {
    createForm();
    button("Button2")->click();
    // Cancelling with nothing running only logs the cancel line.
    QCOMPARE(log(), QStringList{QStringLiteral("Download cancelado!")});
}

void TCheckVersionWindowTest::cancelledDownloadDisablesInstallWithoutBalloon() {
    writeVersions("2.1.0.6");
    writeSettings(QStringLiteral("/lento/"));
    publish(1536 * 1024);
    createForm();
    button("Button1")->click();
    QVERIFY(button("btnDownload")->isEnabled());
    // Cancels at the first progress, well before the 1.5 MiB file is complete.
    atFirstProgress([this] { button("Button2")->click(); });
    button("btnDownload")->click();
    QVERIFY(log().contains(QStringLiteral("Download cancelado!")));
    QVERIFY(!button("btnInstall")->isEnabled());
    QVERIFY(button("btnDownload")->isEnabled());
    QCOMPARE(tray().balloonsShown(), 0);
    QVERIFY(!tray().isVisible());
    // A cancelled download leaves no file, no balloon and a hidden tray. It re-enables only the
    // download button.
    QVERIFY(!QFileInfo::exists(installerPath()));
}

// Only "Cancelar" reaches a running download; the other clicks say why they wait.
void TCheckVersionWindowTest::clicksDuringDownloadAreRefused() {
    writeVersions("2.1.0.6");
    writeSettings(QStringLiteral("/lento/"));
    publish(512 * 1024);
    createForm();
    button("Button1")->click();
    // Log size before the download, used below to show that the download kept logging after the
    // refusals.
    const qsizetype linesBefore = log().size();
    atFirstProgress([this] {
        button("Button1")->click();
        button("btnDownload")->click();
        tray().A1->trigger();
    });
    button("btnDownload")->click();
    // One refusal line for each of the three clicks made during the download.
    QCOMPARE(log().count(cBusyDownloading), 3);
    QVERIFY(log().size() > linesBefore + 3);
    QVERIFY(FDialogs.shown().isEmpty());
    QVERIFY(QFileInfo::exists(installerPath()));
    // The download still completes: one balloon, now offering the installation.
    QCOMPARE(tray().balloonsShown(), 1);
    QCOMPARE(tray().balloonHint(), balloon(" instalação "));
    QVERIFY(button("btnInstall")->isEnabled());
}

// The download ends with the done event: the balloon offers the download again.
void TCheckVersionWindowTest::failedDownloadOffersTheDownloadAgain() {
    writeVersions("2.1.0.6");
    // Written without FKey->sign, so the downloaded copy has no valid signature.
    writeBytes(publishedPath(), "MZ sem assinatura");
    createForm();
    button("Button1")->click();
    button("btnDownload")->click();
    // The rejected download leaves no installer and installation stays disabled. The program keeps
    // running.
    QVERIFY(!QFileInfo::exists(installerPath()));
    QCOMPARE(tray().balloonHint(), balloon(" download "));
    QVERIFY(!button("btnInstall")->isEnabled());
    QCOMPARE(FTerminated->count(), 0);
}

void TCheckVersionWindowTest::interactiveDownloadShowsProgressAndTheTray() {
    writeVersions("2.1.0.6");
    publish(1536 * 1024);
    createForm();
    QVERIFY(!tray().isVisible());
    button("Button1")->click();
    QVERIFY(log().contains(QStringLiteral("Versão disponível é maior que a versão atual!")));
    QVERIFY(button("btnDownload")->isEnabled());
    QVERIFY(!button("btnInstall")->isEnabled());
    button("btnDownload")->click();
    // 1536 KiB is 1572864 bytes, which is 1,50 MB in units of 1048576. The transferred and total
    // sizes match once the download has ended.
    QCOMPARE(child<QLabel>("lblProgress")->text(), QStringLiteral("1,50 MB (total: 1,50 MB)"));
    QVERIFY(child<QLabel>("lblSpeed")->text().startsWith(QStringLiteral("Decorrido: ")));
    // The byte count fits in an int, so the bar is not scaled and shows the raw count.
    QCOMPARE(child<QProgressBar>("pbar")->maximum(), 1536 * 1024);
    QCOMPARE(child<QProgressBar>("pbar")->value(), 1536 * 1024);
    QVERIFY(tray().isVisible());
    QCOMPARE(tray().balloonHint(), balloon(" instalação "));
    QVERIFY(button("btnInstall")->isEnabled());
    // Interactive starts never leave the none state, even after a download.
    QCOMPARE(FForm->state(), TUnattendedState::usNone);

    button("btnInstall")->click();
    // Installing hands the file to the shell opener and ends the program.
    QCOMPARE(FOpened, QStringList{installerPath()});
    QCOMPARE(FTerminated->count(), 1);
}

// No handler for the installer's type: Renovix stays, with a log line.
void TCheckVersionWindowTest::installerThatCannotBeOpenedKeepsTheProgram() {
    writeVersions("2.1.0.6");
    placeInstaller();
    // The replaced opener reports failure, so the program must log it and keep running.
    FOpenSucceeds = false;
    createForm();
    QVERIFY(button("btnInstall")->isEnabled());
    button("btnInstall")->click();
    QCOMPARE(FOpened, QStringList{installerPath()});
    QCOMPARE(log().last(),
             QStringLiteral("Não foi possível abrir o instalador: ") + installerPath());
    QCOMPARE(FTerminated->count(), 0);
}

// A check against a port that never answers: events still run, clicks are refused.
void TCheckVersionWindowTest::windowAnswersDuringTheCheck() {
    // Listens without ever replying, so the check runs until the 1500 ms connect timeout.
    const TSilentPort silent;
    // A settings file with only the list URL, pointing at the silent port.
    writeBytes(folder() + QStringLiteral("/Renovix.ini"),
               "[geral]\r\nurlListFiles=http://127.0.0.1:" + QByteArray::number(silent.port()) +
                   "/checarVersao\r\n");
    TCheckVersionSetup slow = setup({});
    slow.FChecker.FHttp.FConnectTimeout = 1500ms;
    createFormWith(std::move(slow));
    bool timerRan = false;
    // Fires 100 ms into the blocked first click. That proves the event loop keeps running during
    // the check, and its own click is refused with the waiting message.
    QTimer::singleShot(100, this, [&] {
        timerRan = true;
        button("Button1")->click();
    });
    button("Button1")->click();
    QVERIFY(timerRan);
    QVERIFY(log().contains(QStringLiteral("Verificação em andamento: aguarde o fim.")));
    // The failed check leaves the download button disabled.
    QVERIFY(!button("btnDownload")->isEnabled());
}

void TCheckVersionWindowTest::sairEnds() {
    createForm();
    // The tray's exit action ends the program once.
    tray().Sair1->trigger();
    QCOMPARE(FTerminated->count(), 1);
}

// Creates the application object and runs every private slot as a test. The moc include is needed
// because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TCheckVersionWindowTest)
#include "CheckVersionWindowTest.moc"
