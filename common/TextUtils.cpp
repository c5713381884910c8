/*
 * Small text helpers that act only on character codes, without any locale.
 */
#include "TextUtils.h"

QString TTextUtils::trimControl(const QString& AText) {
    qsizetype first = 0;
    qsizetype last = AText.size();
    // All codes from 0 to 32 count, so " \tab\n" trims to "ab", and an all-blank text gives an
    // empty one.
    while (first < last && AText.at(first).unicode() <= 32) {
        ++first;
    }
    while (last > first && AText.at(last - 1).unicode() <= 32) {
        --last;
    }
    return AText.mid(first, last - first);
}

QString TTextUtils::asciiUpper(const QString& AText) {
    QString result = AText;
    for (QChar& ch : result) {
        if (ch.unicode() >= 'a' && ch.unicode() <= 'z') {
            ch = QChar(ch.unicode() - 'a' + 'A');
        }
    }
    return result;
}

bool TTextUtils::sameTextAscii(const QString& A, const QString& B) {
    // The size check skips building both upper-case copies when the lengths differ.
    return A.size() == B.size() && asciiUpper(A) == asciiUpper(B);
}
