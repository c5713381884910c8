/*
 * Drives the main window under Qt Test with recorded dialogs. It checks that caption labels fit
 * their controls in the form's own font, and that the form has its fixed size, geometry, texts and
 * running timers. It also checks how a job ends: a usage error ends during construction with 1,
 * and a finished job emits terminated with 0. Skipped entries are counted in a dialog and named on
 * the error stream. A failed job waits for Cancelar, and Cancelar during a job ends with 1 and
 * writes no archive. FDialogs is shared by all tests and cleared before each one.
 */
#include "UFrmMainArkivo.h"

#include "CommandLine.h"
#include "FormFit.h"
#include "FormFonts.h"
#include "RecordingDialogs.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // Registers the form fonts once before any test. If this fails, Qt Test runs none of the
    // tests.
    void initTestCase() { QVERIFY(registerFormFonts()); }
    // Recorded dialogs are cleared before every test, so each test checks only its own lines.
    void init() { FDialogs.clear(); }

    // A wider font than Tahoma runs the captions into their values ("Destinodestino.zip").
    void captionsFitTheirControls_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QStringList>("overflowing");
        // An empty family keeps the form's font, where no label should overflow. With DejaVu Sans,
        // Label1 to Label3 are expected to overflow.
        QTest::newRow("form's font") << QString() << QStringList();
        QTest::newRow("fallback") << QStringLiteral("DejaVu Sans")
                                  << QStringList{"Label1", "Label2", "Label3"};
    }
    void captionsFitTheirControls() {
        QFETCH(QString, family);
        QFETCH(QStringList, overflowing);
        if (!family.isEmpty() && !QFontDatabase::hasFamily(family)) {
            QSKIP("the fallback font is not installed");
        }
        TfrmMainArkivo form({"/backup", "origem", "destino.zip"}, FDialogs);
        if (!family.isEmpty()) {
            replaceFontFamily(form, family);
        }
        const QStringList found = overflowingTexts(form);
        QStringList names;
        for (const QString& line : found) {
            // Each line found starts with the control's name before a colon. Only the names are
            // compared, and the full lines are shown on failure.
            names.append(line.section(u':', 0, 0));
        }
        QVERIFY2(names == overflowing, qPrintable(found.join(u'\n')));
    }

    void formMatchesTheLayout() {
        TfrmMainArkivo form({"/backup", "origem", "destino.zip"}, FDialogs);
        QCOMPARE(form.windowTitle(), QString("Zipador de Backup"));
        // Sizes and geometries are fixed pixel values, so any change to the layout must update
        // these numbers.
        QCOMPARE(form.size(), QSize(385, 139));
        QCOMPARE(form.font().pixelSize(), 11);
        auto* button = form.findChild<QPushButton*>("Button1");
        QVERIFY(button);
        QCOMPARE(button->text(), QString("Cancelar"));
        QCOMPARE(button->geometry(), QRect(302, 110, 75, 25));
        QCOMPARE(form.findChild<QProgressBar*>("pbarItem")->geometry(), QRect(4, 64, 376, 17));
        QCOMPARE(form.findChild<QProgressBar*>("pbarTotal")->geometry(), QRect(4, 87, 376, 17));
        QCOMPARE(form.findChild<QLabel*>("lblDestino")->text(), QString("destino.zip"));
        QCOMPARE(form.findChild<QLabel*>("lblTempo")->text(), QString("00:00"));
        QCOMPARE(form.findChild<QLabel*>("Label3")->text(), QString("Tempo Total:"));
        auto* timerStart = form.findChild<QTimer*>("timerStart");
        auto* timerSec = form.findChild<QTimer*>("timerSec");
        QVERIFY(timerStart && timerSec);
        QCOMPARE(timerStart->interval(), 100);
        // Both timers are already active when the constructor returns, before the form is shown.
        QVERIFY(timerStart->isActive());
        QCOMPARE(timerSec->interval(), 1000);
        QVERIFY(timerSec->isActive());
    }

    void usageErrorEndsBeforeTheJob_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("two") << QStringList{"/backup", "origem"};
        // Capital letters in the switch count as a usage error, just like missing arguments.
        QTest::newRow("capitals") << QStringList{"/BACKUP", "origem", "b.zip"};
    }
    void usageErrorEndsBeforeTheJob() {
        QFETCH(QStringList, arguments);
        TfrmMainArkivo form(arguments, FDialogs);
        // The form has already ended inside its constructor. A single information dialog gave the
        // usage text, with its CR LF line break.
        QVERIFY(form.ended());
        QCOMPARE(form.exitCode(), 1);
        QCOMPARE(FDialogs.lines(),
                 QStringList("information|arkivo|Uso: arkivo.exe /backup <dirOrigem> "
                             "<zipDestino>\r\n     arkivo.exe /extract <arqOrigem> <dirDestino>"));
    }

    void finishedJobEndsWithZero() {
        QTemporaryDir folder;
        QFile file(folder.path() + "/origem/a.txt");
        QDir().mkpath(folder.path() + "/origem");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("conteúdo");
        file.close();
        TfrmMainArkivo form({"/backup", folder.path() + "/origem", folder.path() + "/b.zip"},
                            FDialogs);
        QSignalSpy ended(&form, &TfrmMainArkivo::terminated);
        form.show();
        // QTRY_COMPARE runs the event loop until the job has ended or the timeout passes.
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(ended.first().first().toInt(), 0);
        QCOMPARE(form.findChild<QProgressBar*>("pbarTotal")->value(), 100);
        // After the job, the origin label still shows the last file handled, which here is the
        // only one.
        QCOMPARE(form.findChild<QLabel*>("lblOrigem")->text(), QString("a.txt"));
        QVERIFY(FDialogs.lines().isEmpty());
    }

    // A job that left entries out says how many before it ends, and names them on stderr.
    void jobWithSkipsShowsTheirCount() {
        QTemporaryDir folder;
        QDir().mkpath(folder.path() + "/origem");
        // The byte 0x01 in the name makes this the entry that is left out.
        QFile file(folder.path() + "/origem/a\x01.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A temporary file is given to the form as its error stream and read back after the job.
        // fclose runs when errors goes out of scope.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> errors(std::tmpfile(), &std::fclose);
        TfrmMainArkivo form({"/backup", folder.path() + "/origem", folder.path() + "/b.zip"},
                            FDialogs, nullptr, errors.get());
        QSignalSpy ended(&form, &TfrmMainArkivo::terminated);
        form.show();
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(ended.first().first().toInt(), 0);
        QCOMPARE(FDialogs.lines(),
                 QStringList("information|arkivo|1 item deixado de fora do backup."));
        std::rewind(errors.get());
        // The buffer is zeroed and at most 511 bytes are read, so the text stays terminated for
        // fromUtf8.
        char text[512] = {};
        QVERIFY(std::fread(text, 1, sizeof text - 1, errors.get()) > 0);
        QCOMPARE(QString::fromUtf8(text),
                 QString("arkivo: deixado de fora: \"a\\x01.txt\": nome com caractere de "
                         "controle\narkivo: 1 item deixado de fora do backup.\n"));
    }

    // A failed job shows the error box and waits; "Cancelar" then ends with 1.
    void failedJobShowsTheErrorAndWaits() {
        QTemporaryDir folder;
        TfrmMainArkivo form({"/backup", folder.path() + "/nao-existe", folder.path() + "/b.zip"},
                            FDialogs);
        QSignalSpy ended(&form, &TfrmMainArkivo::terminated);
        form.show();
        // Waits until the error dialog is recorded. Its text starts with the kind and title and
        // ends with a full stop.
        QTRY_COMPARE(FDialogs.lines().size(), 1);
        QVERIFY(FDialogs.lines().first().startsWith("error|arkivo|"));
        QVERIFY(FDialogs.lines().first().endsWith("."));
        // The job has failed, but the form has not ended.
        QCOMPARE(ended.count(), 0);
        QTest::mouseClick(form.findChild<QPushButton*>("Button1"), Qt::LeftButton);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.first().first().toInt(), 1);
    }

    // "Cancelar" clicked while the job runs ends the program at once with 1,
    // and the archive is never written.
    void cancelDuringTheJob() {
        QTemporaryDir folder;
        QDir().mkpath(folder.path() + "/origem");
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            QFile file(folder.path() + "/origem/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(100000, 'x'));
        }
        TfrmMainArkivo form({"/backup", folder.path() + "/origem", folder.path() + "/b.zip"},
                            FDialogs);
        QSignalSpy ended(&form, &TfrmMainArkivo::terminated);
        auto* button = form.findChild<QPushButton*>("Button1");
        // Clicks Cancelar the first time pbarItem reaches 100. That happens while the job still
        // has three 100000-byte files to handle.
        connect(form.findChild<QProgressBar*>("pbarItem"), &QProgressBar::valueChanged, button,
                [button](int AValue) {
                    if (AValue == 100) {
                        button->click();
                    }
                });
        form.show();
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(ended.first().first().toInt(), 1);
        // Waiting 200 ms shows that terminated is not emitted a second time.
        QTest::qWait(200);
        QCOMPARE(ended.count(), 1);
        QVERIFY(FDialogs.lines().isEmpty());
        QVERIFY(!QFile::exists(folder.path() + "/b.zip"));
        // No file at all is left beside the source, hidden files included.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

private:
    // Dialogs are recorded under the program's title, as kind|title|text lines.
    TRecordingDialogs FDialogs{programTitle()};
};

// Because Q_OBJECT is used in this .cpp file, the moc output has to be included at the end.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
