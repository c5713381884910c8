#pragma once

#include <QByteArray>
#include <QString>

// An INI file with the semantics of Windows profile files: section and key
// names match without regard to case, blanks around values are ignored, a
// write creates the file, section and key when missing and keeps every other
// line as it was. The file is read at each call and held open only during it;
// its text is windows-1252.
class TProfileFile final {
public:
    explicit TProfileFile(QString AFileName);

    const QString& fileName() const { return FFileName; }

    // The value, or ADefault when the file, section or key is missing.
    QString readString(const QString& ASection, const QString& AKey,
                       const QString& ADefault = {}) const;
    // A decimal integer, or hexadecimal after "0x"/"0X"; ADefault when the key
    // is missing or its value is not a whole number.
    int readInteger(const QString& ASection, const QString& AKey, int ADefault) const;

    // Raise Exception naming the file when it cannot be written.
    void writeString(const QString& ASection, const QString& AKey, const QString& AValue);
    void writeInteger(const QString& ASection, const QString& AKey, int AValue);

    // The integer rule of readInteger applied to one value text.
    static int parseInteger(const QString& AText, int ADefault);

private:
    QString FFileName;
};
