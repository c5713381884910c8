/*
 * Decides where a program's configuration and state files live. The constructor fixes once whether
 * the program folder is writable. folder() returns that folder, or an XDG base plus the program
 * name. file() also creates that XDG folder and seeds a missing configuration file from the
 * program folder. The environment is captured at construction, so later changes to it are not
 * seen.
 */
#include "UserFiles.h"

#include "ProgramPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// An XDG variable counts only with an absolute path; otherwise its default under HOME.
QString baseFolder(const QProcessEnvironment& AEnvironment, const QString& AVariable,
                   const QString& AUnderHome) {
    const QString value = AEnvironment.value(AVariable);
    // A relative value such as "cfg" is ignored and falls back to HOME plus the default.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return QDir::cleanPath(value);
    }
    QString home = AEnvironment.value(QStringLiteral("HOME"));
    if (home.isEmpty()) {
        // QDir::homePath() covers a HOME that is unset or empty in the captured environment.
        home = QDir::homePath();
    }
    return QDir::cleanPath(home + QLatin1Char('/') + AUnderHome);
}

bool isWritableFolder(const QString& AFolder) {
    // access() checks writability as of this call, and the answer is kept for the object's whole
    // life.
    return ::access(QFile::encodeName(AFolder).constData(), W_OK) == 0;
}

} // namespace

TUserFiles::TUserFiles(QString AProgramFolder, bool AProgramFolderWritable, QString AProgram,
                       QProcessEnvironment AEnvironment)
    : FProgramFolder(std::move(AProgramFolder))
    , FBesideProgram(AProgramFolderWritable)
    , FProgram(std::move(AProgram))
    , FEnvironment(std::move(AEnvironment)) {}

TUserFiles TUserFiles::forRunningProgram(const QString& AProgram) {
    return forProgramFolder(TProgramPath::folder(), AProgram);
}

TUserFiles TUserFiles::forProgramFolder(const QString& AProgramFolder, const QString& AProgram) {
    return TUserFiles(AProgramFolder, isWritableFolder(AProgramFolder), AProgram);
}

QString TUserFiles::folder(EKind AKind) const {
    if (FBesideProgram) {
        return FProgramFolder;
    }
    const QString base =
        AKind == EKind::ukConfig
            ? baseFolder(FEnvironment, QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral(".config"))
            : baseFolder(FEnvironment, QStringLiteral("XDG_STATE_HOME"),
                         QStringLiteral(".local/state"));
    return base + QLatin1Char('/') + FProgram;
}

QString TUserFiles::file(EKind AKind, const QString& AFileName) const {
    const QString folderPath = folder(AKind);
    const QString path = folderPath + QLatin1Char('/') + AFileName;
    if (FBesideProgram) {
        return path;
    }
    // A folder that can't be made shows as the file's own open error, with its path.
    QDir().mkpath(QFileInfo(folderPath).absolutePath());
    QDir().mkdir(folderPath,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString shipped = FProgramFolder + QLatin1Char('/') + AFileName;
    // An existing file, even an edited or empty one, is never overwritten by the shipped copy.
    if (AKind == EKind::ukConfig && !QFileInfo::exists(path) && QFileInfo(shipped).isFile()) {
        QFile::copy(shipped, path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    return path;
}
