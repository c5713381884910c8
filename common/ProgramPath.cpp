/*
 * Locates the running program file and derives its folder and the names of sibling files from it.
 */
#include "ProgramPath.h"

#include <QCoreApplication>
#include <QFileInfo>

QString TProgramPath::filePath() {
    // /proc/self/exe works before (and without) a QCoreApplication.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!exe.isEmpty()) {
        return exe;
    }
    return QCoreApplication::applicationFilePath();
}

QString TProgramPath::folder() {
    return QFileInfo(filePath()).absolutePath();
}

QString TProgramPath::siblingName(const QString& AProgramFile, const QString& AExtension) {
    const QFileInfo info(AProgramFile);
    QString name = info.fileName();
    // For "/opt/a/tool.exe" and ".ini" this gives "/opt/a/tool.ini"; for "tool" it gives
    // "tool.ini" in the absolute folder.
    const qsizetype at = name.indexOf(QStringLiteral(".exe"), 0, Qt::CaseSensitive);
    if (at >= 0) {
        name.replace(at, 4, AExtension);
    } else {
        name.append(AExtension);
    }
    return info.absolutePath() + QLatin1Char('/') + name;
}
