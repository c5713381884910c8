#pragma once

#include <QString>

// The running program's file and the files named after it beside it.
class TProgramPath final {
public:
    // Full path of the running program file.
    static QString filePath();
    // Folder that holds the running program file.
    static QString folder();
    // The file beside AProgramFile named after it with AExtension (".ini", ".log"):
    // the first ".exe" of the file name (with case) becomes AExtension; a name
    // without ".exe" gets AExtension appended. Never the program file itself.
    static QString siblingName(const QString& AProgramFile, const QString& AExtension);
};
