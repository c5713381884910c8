/*
 * Finds the ".verinfo" section in a little-endian ELF file and turns its bytes into a table of
 * values by key. read() checks the ELF ident and picks the 32- or 64-bit header types.
 * elfSection() walks the section headers, matching names against the section-name table, and
 * parse() splits the bytes into pairs. Any failed read, bad header or oversized section gives
 * nothing.
 */
#include "VersionBlock.h"

#include <QFile>

#include <elf.h>

#include <cstring>

namespace {

constexpr char kSectionName[] = ".verinfo";
constexpr char kMagic[] = "VERINFO1";
// 1 << 20 caps both the name table and the section at 1,048,576 bytes read into memory.
constexpr qint64 kMaxSection = 1 << 20;

template <typename T>
bool readAt(QFile& AFile, qint64 AOffset, T& AValue) {
    return AFile.seek(AOffset) &&
           AFile.read(reinterpret_cast<char*>(&AValue), sizeof AValue) == sizeof AValue;
}

// The bytes of the named section of an ELF file of one word size.
template <typename TEhdr, typename TShdr>
std::optional<QByteArray> elfSection(QFile& AFile, const char* AName) {
    TEhdr header{};
    // A section header size that differs from the struct, or a name-table index past the section
    // count, rejects the file.
    if (!readAt(AFile, 0, header) || header.e_shentsize != sizeof(TShdr) ||
        header.e_shstrndx >= header.e_shnum) {
        return std::nullopt;
    }
    TShdr names{};
    if (!readAt(AFile, static_cast<qint64>(header.e_shoff + header.e_shstrndx * sizeof(TShdr)),
                names) ||
        static_cast<qint64>(names.sh_size) > kMaxSection || !AFile.seek(names.sh_offset)) {
        return std::nullopt;
    }
    const QByteArray nameTable = AFile.read(static_cast<qint64>(names.sh_size));
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        TShdr section{};
        if (!readAt(AFile, static_cast<qint64>(header.e_shoff + i * sizeof(TShdr)), section)) {
            return std::nullopt;
        }
        if (section.sh_name >= static_cast<std::size_t>(nameTable.size()) ||
            std::strcmp(nameTable.constData() + section.sh_name, AName) != 0) {
            continue;
        }
        // The first section with the matching name decides the result: a SHT_NOBITS section has no
        // bytes in the file, so the search ends there.
        if (section.sh_type == SHT_NOBITS || static_cast<qint64>(section.sh_size) > kMaxSection ||
            !AFile.seek(section.sh_offset)) {
            return std::nullopt;
        }
        return AFile.read(static_cast<qint64>(section.sh_size));
    }
    return std::nullopt;
}

} // namespace

std::optional<TVersionBlock> TVersionBlock::read(const QString& APath) {
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    unsigned char ident[EI_NIDENT] = {};
    if (file.read(reinterpret_cast<char*>(ident), EI_NIDENT) != EI_NIDENT ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    std::optional<QByteArray> section;
    if (ident[EI_CLASS] == ELFCLASS64) {
        section = elfSection<Elf64_Ehdr, Elf64_Shdr>(file, kSectionName);
    } else if (ident[EI_CLASS] == ELFCLASS32) {
        section = elfSection<Elf32_Ehdr, Elf32_Shdr>(file, kSectionName);
    }
    if (!section) {
        return std::nullopt;
    }
    return parse(*section);
}

std::optional<TVersionBlock> TVersionBlock::parse(const QByteArray& ASection) {
    // Pairs of NUL-terminated UTF-8 strings after the magic, closed by an empty key.
    QList<QByteArray> parts = ASection.split('\0');
    if (parts.isEmpty() || parts.first() != kMagic) {
        return std::nullopt;
    }
    TVersionBlock block;
    // For "VERINFO1\0K\0V\0\0" the parts are the magic, "K", "V" and two empty ones, so K maps to
    // V and the empty key at index 3 stops the loop. A key with no following part is dropped, and
    // a repeated key keeps its last value.
    for (qsizetype i = 1; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) {
            break;
        }
        block.FValues.insert(QString::fromUtf8(parts[i]), QString::fromUtf8(parts[i + 1]));
    }
    return block;
}

std::optional<QString> TVersionBlock::value(const QString& AKeyPath) const {
    const auto found = FValues.constFind(AKeyPath);
    if (found == FValues.constEnd()) {
        return std::nullopt;
    }
    return *found;
}
