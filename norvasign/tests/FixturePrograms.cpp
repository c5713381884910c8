/*
 * Creates program files for the configuration and version-information tests. "none" writes a tiny
 * shell script; the other kinds copy the file named by an environment variable.
 */
#include "FixturePrograms.h"

#include "TestFiles.h"

#include <QFile>

QString placeFixtureProgram(const QString& AKind, const QString& AFolder, const QString& AName) {
    const QString target = AFolder + QLatin1Char('/') + AName;
    if (AKind == QLatin1String("none")) {
        writeBytes(target, "#!/bin/sh\nexit 0\n");
        return target;
    }
    const QString source = AKind == QLatin1String("norvasign")
                               ? qEnvironmentVariable("NORVASIGN_FIXTURE_PROGRAM")
                               : qEnvironmentVariable("FOREIGN_FIXTURE_PROGRAM");
    // QFile::copy does not overwrite, so any old target is removed first.
    QFile::remove(target);
    QFile::copy(source, target);
    return target;
}
