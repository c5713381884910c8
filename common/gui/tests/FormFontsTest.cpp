/*
 * Checks registerFormFonts within one process. When the system lacks Tahoma, an empty folder
 * fails, and the default folder then yields regular and bold Tahoma. A second call adds no styles.
 * When the system lacks Courier New, the substitution resolves it to a fixed-pitch Liberation
 * Mono. Each test skips when the system already has the family.
 */
#include "FormFonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QtTest>

// One process: once registered, a font stays for the rest of it.
class FormFontsTest final : public QObject {
    Q_OBJECT

private slots:
    void tahomaComesFromTheFolderWhenTheSystemLacksIt() {
        if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
            QSKIP("the system has a Tahoma of its own");
        }
        const QTemporaryDir empty;
        // Must run before the default folder is used: once its fonts are registered, this call
        // could no longer fail in this process.
        QVERIFY(!registerFormFonts(empty.path()));
        QVERIFY(!QFontDatabase::hasFamily(QStringLiteral("Tahoma")));

        QVERIFY(registerFormFonts());
        QFont regular(QStringLiteral("Tahoma"));
        regular.setPixelSize(11);
        QCOMPARE(QFontInfo(regular).family(), QStringLiteral("Tahoma"));
        QFont bold = regular;
        bold.setBold(true);
        QCOMPARE(QFontInfo(bold).family(), QStringLiteral("Tahoma"));
        QVERIFY(QFontInfo(bold).bold());
        // Also requires the matched style to be listed as bold in the database, not only that the
        // resolved font reports bold.
        QVERIFY(QFontDatabase::bold(QStringLiteral("Tahoma"), QFontInfo(bold).styleName()));
        // Registering again adds nothing.
        const QStringList styles = QFontDatabase::styles(QStringLiteral("Tahoma"));
        QVERIFY(registerFormFonts());
        // Comparing style lists shows the second call took the early return or added no duplicate
        // faces.
        QCOMPARE(QFontDatabase::styles(QStringLiteral("Tahoma")), styles);
    }

    void courierNewIsLiberationMono() {
        if (QFontDatabase::hasFamily(QStringLiteral("Courier New"))) {
            QSKIP("the system has a Courier New of its own");
        }
        // The result is ignored: the substitution is installed before the Tahoma check, so it
        // takes effect whatever is returned.
        registerFormFonts();
        QFont font(QStringLiteral("Courier New"));
        font.setPixelSize(13);
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("Liberation Mono"));
        QVERIFY(QFontInfo(font).fixedPitch());
    }
};

QTEST_MAIN(FormFontsTest)
#include "FormFontsTest.moc"
