/*
 * Converts between windows-1252 bytes and Qt text one unit at a time. Bytes outside 0x80..0x9F
 * equal their code point, and that range goes through kHighControls in both directions.
 */
#include "TextEncoding.h"

#include <array>

namespace {

// Code points of bytes 0x80..0x9F; 0 marks the five bytes windows-1252 leaves undefined,
// which decode to the C1 control of the same value as the Windows API does.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t decodeByte(unsigned char AByte) {
    if (AByte >= 0x80 && AByte <= 0x9F) {
        // A zero entry keeps the byte as its own code point, so every byte decodes to some
        // character.
        const char16_t mapped = kHighControls[AByte - 0x80];
        return mapped != 0 ? mapped : AByte;
    }
    return AByte;
}

int encodeCodeUnit(char16_t AChar) {
    // ASCII and 0xA0..0xFF are their own bytes; U+00E9, for example, gives byte 0xE9.
    if (AChar < 0x80 || (AChar >= 0xA0 && AChar <= 0xFF)) {
        return AChar;
    }
    // Other code units are searched for in the table. A C1 control at a zero entry encodes to
    // itself, while one at a filled entry gives -1.
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        const char16_t mapped = kHighControls[i];
        if ((mapped != 0 && mapped == AChar) || (mapped == 0 && AChar == 0x80 + i)) {
            return static_cast<int>(0x80 + i);
        }
    }
    return -1;
}

} // namespace

QString TTextEncoding::fromWindows1252(const QByteArray& ABytes) {
    QString text;
    text.reserve(ABytes.size());
    for (const char byte : ABytes) {
        text.append(QChar(decodeByte(static_cast<unsigned char>(byte))));
    }
    return text;
}

QByteArray TTextEncoding::toWindows1252(const QString& AText) {
    QByteArray bytes;
    bytes.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar ch = AText.at(i);
        if (ch.isHighSurrogate() && i + 1 < AText.size() && AText.at(i + 1).isLowSurrogate()) {
            ++i; // one character outside the BMP, one "?"
            bytes.append('?');
            continue;
        }
        // A lone surrogate also gets -1 from encodeCodeUnit and so becomes "?".
        const int code = encodeCodeUnit(ch.unicode());
        bytes.append(code >= 0 ? static_cast<char>(code) : '?');
    }
    return bytes;
}
