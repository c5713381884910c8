#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <ctime>
#include <vector>

// One central-directory record, read straight from the archive bytes.
struct TCentralEntry {
    QByteArray FName;
    std::uint16_t FMadeBy = 0;
    std::uint16_t FNeeded = 0;
    std::uint16_t FFlags = 0;
    std::uint16_t FMethod = 0;
    std::uint32_t FExternal = 0;
    QByteArray FExtra;
};

std::vector<TCentralEntry> centralEntries(const QString& AArchive);
const TCentralEntry* findEntry(const std::vector<TCentralEntry>& AEntries, const QByteArray& AName);

// Writes AData to ARoot/ARelative, creating folders, with an optional mtime.
void putFile(const QString& ARoot, const QString& ARelative, const QByteArray& AData,
             std::time_t AMtime = 0);
QByteArray randomBytes(int ASize, unsigned ASeed = 1);
QByteArray textBytes(int ALines);
std::time_t mtimeOf(const QString& APath);
unsigned modeOf(const QString& APath);
// Names of the files (not folders) below ARoot, relative, sorted.
QStringList filesBelow(const QString& ARoot);
// Runs a tool; the exit code, or -1 when it cannot start.
int runTool(const QString& AProgram, const QStringList& AArguments, const QString& AFolder = {},
            QByteArray* AOutput = nullptr);
