#include "UFrmMainArkivo.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QDir>
#include <QFile>

namespace {

class TRecordedBoxes final : public IMessageBoxes {
public:
    void information(QWidget*, const QString& ATitle, const QString& AText) override {
        FShown << QStringLiteral("information|%1|%2").arg(ATitle, AText);
    }
    void critical(QWidget*, const QString& ATitle, const QString& AText) override {
        FShown << QStringLiteral("critical|%1|%2").arg(ATitle, AText);
    }
    QStringList FShown;
};

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() { FBoxes.FShown.clear(); }

    void formMatchesTheLayout() {
        TfrmMainArkivo form({"/backup", "origem", "destino.zip"}, FBoxes);
        QCOMPARE(form.windowTitle(), QString("Zipador de Backup"));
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
        QVERIFY(timerStart->isActive());
        QCOMPARE(timerSec->interval(), 1000);
        QVERIFY(timerSec->isActive());
    }

    void usageErrorEndsBeforeTheJob_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("two") << QStringList{"/backup", "origem"};
        QTest::newRow("capitals") << QStringList{"/BACKUP", "origem", "b.zip"};
    }
    void usageErrorEndsBeforeTheJob() {
        QFETCH(QStringList, arguments);
        TfrmMainArkivo form(arguments, FBoxes);
        QVERIFY(form.ended());
        QCOMPARE(form.exitCode(), 1);
        QCOMPARE(FBoxes.FShown,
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
                            FBoxes);
        QSignalSpy ended(&form, &TfrmMainArkivo::terminated);
        form.show();
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(ended.first().first().toInt(), 0);
        QCOMPARE(form.findChild<QProgressBar*>("pbarTotal")->value(), 100);
        QCOMPARE(form.findChild<QLabel*>("lblOrigem")->text(), QString("a.txt"));
        QVERIFY(FBoxes.FShown.isEmpty());
    }

    // A failed job shows the error box and waits; "Cancelar" then ends with 1.
    void failedJobShowsTheErrorAndWaits() {
        QTemporaryDir folder;
        TfrmMainArkivo form({"/backup", folder.path() + "/nao-existe", folder.path() + "/b.zip"},
                            FBoxes);
        QSignalSpy ended(&form, &TfrmMainArkivo::terminated);
        form.show();
        QTRY_COMPARE(FBoxes.FShown.size(), 1);
        QVERIFY(FBoxes.FShown.first().startsWith("critical|arkivo|"));
        QVERIFY(FBoxes.FShown.first().endsWith("."));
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
                            FBoxes);
        QSignalSpy ended(&form, &TfrmMainArkivo::terminated);
        auto* button = form.findChild<QPushButton*>("Button1");
        connect(form.findChild<QProgressBar*>("pbarItem"), &QProgressBar::valueChanged, button,
                [button](int AValue) {
                    if (AValue == 100) {
                        button->click();
                    }
                });
        form.show();
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(ended.first().first().toInt(), 1);
        QTest::qWait(200);
        QCOMPARE(ended.count(), 1);
        QVERIFY(FBoxes.FShown.isEmpty());
        QVERIFY(!QFile::exists(folder.path() + "/b.zip"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

private:
    TRecordedBoxes FBoxes;
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
