#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Small file helpers for tests.
QByteArray readBytes(const QString& APath);
void writeBytes(const QString& APath, const QByteArray& ABytes);
// The source tree's path of a test data file (SUITE_SOURCE_DIR is set by CTest).
QString sourcePath(const QString& ARelative);
// True when the process can write anywhere regardless of permissions (root).
bool ignoresFilePermissions();

// Runs ACheck as the unprivileged user "nobody" in a child process when the tests
// run as root (who may read and write anything), otherwise in this process; true
// when ACheck returned true. Folders the check needs must be open to that user.
bool runUnprivileged(const std::function<bool()>& ACheck);
// Opens AFolder and everything below it to every user (for runUnprivileged).
void openToEveryone(const QString& AFolder);

// A loopback TCP port for a program that must be told its port before it binds it:
// free now and outside the kernel's ephemeral range, so that no socket bound to
// port 0 (other tests running at the same time) can take it meanwhile.
int unusedFixedPort();
