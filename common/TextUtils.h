#pragma once

#include <QString>

class TTextUtils final {
public:
    // Removes the characters with codes 0 to 32 from both ends.
    static QString trimControl(const QString& AText);
    // ASCII letters a-z to upper case; everything else as it is.
    static QString asciiUpper(const QString& AText);
    // Compares ignoring the letter case of ASCII letters.
    static bool sameTextAscii(const QString& A, const QString& B);
};
