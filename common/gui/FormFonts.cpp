/*
 * Maps Courier New to Liberation Mono, then, if the system lacks Tahoma, loads the regular and
 * bold Tahoma files from AFolder. It reports whether the family resolves afterwards.
 */
#include "FormFonts.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace {

const QString tahoma = QStringLiteral("Tahoma");

} // namespace

bool registerFormFonts(const QString& AFolder) {
    // A substitute is used only when the family itself is missing.
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    if (QFontDatabase::hasFamily(tahoma)) {
        return true;
    }
    const QDir folder(AFolder);
    for (const QString& file : {QStringLiteral("tahoma.ttf"), QStringLiteral("tahomabd.ttf")}) {
        // Each load's result is not checked here; the final hasFamily call alone decides the
        // return value.
        QFontDatabase::addApplicationFont(folder.filePath(file));
    }
    return QFontDatabase::hasFamily(tahoma);
}
