#include "TestFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

QByteArray readBytes(const QString& APath) {
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << APath.toStdString();
        return {};
    }
    return file.readAll();
}

void writeBytes(const QString& APath, const QByteArray& ABytes) {
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(ABytes) != ABytes.size()) {
        ADD_FAILURE() << "cannot write " << APath.toStdString();
    }
}

QString sourcePath(const QString& ARelative) {
    return qEnvironmentVariable("SUITE_SOURCE_DIR") + QLatin1Char('/') + ARelative;
}

bool ignoresFilePermissions() {
    return geteuid() == 0;
}
