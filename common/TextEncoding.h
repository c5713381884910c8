#pragma once

#include <QByteArray>
#include <QString>

// windows-1252, the ANSI code page of the machines the suite came from.
class TTextEncoding final {
public:
    static QString fromWindows1252(const QByteArray& ABytes);
    // Characters that windows-1252 cannot hold become "?".
    static QByteArray toWindows1252(const QString& AText);
};
