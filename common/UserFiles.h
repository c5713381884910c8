#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <cstdint>

// Where a program keeps the files it writes: beside its program file while that
// folder is writable (a build tree, a folder of the user's), otherwise in the
// user's XDG folders, $XDG_CONFIG_HOME/<program>/ and $XDG_STATE_HOME/<program>/
// (~/.config and ~/.local/state when unset), since an installed program's folder
// under /usr belongs to the system.
class TUserFiles final {
public:
    enum class EKind : std::uint8_t { ukConfig, ukState };

    // AProgram names the program's XDG folders ("norvasign").
    TUserFiles(QString AProgramFolder, bool AProgramFolderWritable, QString AProgram,
               QProcessEnvironment AEnvironment = QProcessEnvironment::systemEnvironment());
    // For the running program, or one whose file sits in AProgramFolder.
    static TUserFiles forRunningProgram(const QString& AProgram);
    static TUserFiles forProgramFolder(const QString& AProgramFolder, const QString& AProgram);

    // The folder for AKind files; not created.
    QString folder(EKind AKind) const;
    // AFileName in folder(AKind), whose XDG folder is created. A configuration file
    // missing there starts as a copy of the one of that name beside the program, the
    // defaults an installed package ships.
    QString file(EKind AKind, const QString& AFileName) const;

private:
    QString FProgramFolder;
    bool FBesideProgram;
    QString FProgram;
    QProcessEnvironment FEnvironment;
};
