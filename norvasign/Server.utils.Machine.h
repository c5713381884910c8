#pragma once

#include <QString>

struct TVersionInfoEx {
    QString CompanyName;
    QString FileDescription;
    QString FileVersion;
    QString InternalName;
    QString LegalCopyright;
    QString LegalTradeMarks;
    QString OriginalFileName;
    QString ProductName;
    QString ProductVersion;
    QString Comments;
    QString Application;
};

// Facts about this machine and a program file.
class TMachineUtils final {
public:
    // The host name into AMachine; the result is its first IPv4 address in
    // resolver order, or empty when it has none. Raises when the name cannot be
    // resolved at all.
    static QString getIP(QString& AMachine);

    // The version strings of the program file pExeFileName (table "041604E4").
    static TVersionInfoEx GetVersionInfoEx(const QString& pExeFileName);
};
