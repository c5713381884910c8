/*
 * Test helpers. They build source trees with fixed contents and times, read central-directory
 * records straight from archive bytes, read back file times, modes and names, and run external
 * tools. centralEntries and findEntry go together: the first parses every record, and the second
 * looks one up by its raw name bytes.
 */
#include "ArchiveFixture.h"

#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <random>

#include <sys/stat.h>
#include <utime.h>

namespace {

// Reads ASize bytes starting at AAt as a little-endian number. Example: 14 00 gives 20.
std::uint32_t le(const QByteArray& ABytes, qsizetype AAt, int ASize) {
    std::uint32_t value = 0;
    for (int i = 0; i < ASize; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(ABytes[AAt + i])) << (8 * i);
    }
    return value;
}

} // namespace

std::vector<TCentralEntry> centralEntries(const QString& AArchive) {
    const QByteArray bytes = readBytes(AArchive);
    std::vector<TCentralEntry> entries;
    // Parsing starts at the first central-directory signature found in the bytes.
    qsizetype at = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    // Stops at the first position without a signature, such as the end record, or when fewer than
    // the 46 fixed header bytes remain.
    while (at >= 0 && at + 46 <= bytes.size() && bytes.mid(at, 4) == QByteArray("PK\x01\x02", 4)) {
        TCentralEntry entry;
        // Fixed offsets within the record: made-by 4, version needed 6, flags 8, method 10, name,
        // extra and comment lengths 28, 30 and 32, external attributes 38.
        entry.FMadeBy = static_cast<std::uint16_t>(le(bytes, at + 4, 2));
        entry.FNeeded = static_cast<std::uint16_t>(le(bytes, at + 6, 2));
        entry.FFlags = static_cast<std::uint16_t>(le(bytes, at + 8, 2));
        entry.FMethod = static_cast<std::uint16_t>(le(bytes, at + 10, 2));
        const auto nameLength = le(bytes, at + 28, 2);
        const auto extraLength = le(bytes, at + 30, 2);
        const auto commentLength = le(bytes, at + 32, 2);
        entry.FExternal = le(bytes, at + 38, 4);
        entry.FName = bytes.mid(at + 46, nameLength);
        entry.FExtra = bytes.mid(at + 46 + nameLength, extraLength);
        entries.push_back(entry);
        // Skips the variable name, extra and comment fields to reach the next record.
        at += 46 + nameLength + extraLength + commentLength;
    }
    return entries;
}

const TCentralEntry* findEntry(const std::vector<TCentralEntry>& AEntries,
                               const QByteArray& AName) {
    for (const auto& entry : AEntries) {
        if (entry.FName == AName) {
            return &entry;
        }
    }
    return nullptr;
}

void putFile(const QString& ARoot, const QString& ARelative, const QByteArray& AData,
             std::time_t AMtime) {
    const QString path = ARoot + QLatin1Char('/') + ARelative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeBytes(path, AData);
    // A zero mtime leaves the time the write gave; otherwise both access and modification times
    // are set to it.
    if (AMtime != 0) {
        const utimbuf times{AMtime, AMtime};
        ::utime(QFile::encodeName(path).constData(), &times);
    }
}

QByteArray randomBytes(int ASize, unsigned ASeed) {
    // A fixed seed yields the same bytes on every run, so results repeat.
    std::mt19937 generator(ASeed);
    QByteArray bytes(ASize, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

QByteArray textBytes(int ALines) {
    QByteArray text;
    for (int i = 0; i < ALines; ++i) {
        text += "linha " + QByteArray::number(i) + " do relatório de backup, valor " +
                QByteArray::number(i * 37 % 1000) + "\n";
    }
    return text;
}

std::time_t mtimeOf(const QString& APath) {
    // Zero-initialised, so the returned fields are 0 when stat fails.
    struct stat info {};
    ::stat(QFile::encodeName(APath).constData(), &info);
    return info.st_mtime;
}

unsigned modeOf(const QString& APath) {
    struct stat info {};
    ::stat(QFile::encodeName(APath).constData(), &info);
    // 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file type.
    return info.st_mode & 07777;
}

QStringList filesBelow(const QString& ARoot) {
    QStringList names;
    // Hidden and system files are included; folders are not listed.
    QDirIterator it(ARoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        names << QDir(ARoot).relativeFilePath(it.next());
    }
    names.sort();
    return names;
}

int runTool(const QString& AProgram, const QStringList& AArguments, const QString& AFolder,
            QByteArray* AOutput) {
    QProcess process;
    // Merged channels, so AOutput holds standard error as well as standard output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!AFolder.isEmpty()) {
        process.setWorkingDirectory(AFolder);
    }
    process.start(AProgram, AArguments);
    // A tool that fails to start or runs past 60 seconds gives -1.
    if (!process.waitForStarted() || !process.waitForFinished(60000)) {
        return -1;
    }
    if (AOutput != nullptr) {
        *AOutput = process.readAll();
    }
    // A crash also gives -1 rather than an exit code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
