#pragma once

#include <QByteArray>
#include <QString>

// Small file helpers for tests.
QByteArray readBytes(const QString& APath);
void writeBytes(const QString& APath, const QByteArray& ABytes);
// The source tree's path of a test data file (SUITE_SOURCE_DIR is set by CTest).
QString sourcePath(const QString& ARelative);
// True when the process can write anywhere regardless of permissions (root).
bool ignoresFilePermissions();
