#pragma once

#include <QHash>
#include <QString>

#include <optional>

// The version-information block that the build embeds in every program file
// (section ".verinfo", written by the CMake function suite_version_block):
// values by key path, such as "StringFileInfo\041604E4\ProductName".
class TVersionBlock final {
public:
    // The block of the program file at APath; nothing when the file has no
    // block or cannot be read.
    static std::optional<TVersionBlock> read(const QString& APath);
    // The block from the raw bytes of the section.
    static std::optional<TVersionBlock> parse(const QByteArray& ASection);

    // The value of AKeyPath, matched exactly; nothing when the block lacks it.
    std::optional<QString> value(const QString& AKeyPath) const;

private:
    QHash<QString, QString> FValues;
};
