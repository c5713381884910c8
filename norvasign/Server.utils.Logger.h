#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

enum class TLogLevel { llInfo = 0, llError = 1 };

// The signature server's log: every event becomes a six-line block appended to
// the log file beside the program file. Calls from any thread are serialised;
// a failure raises and leaves the file as it was.
class TLogger final {
public:
    static void log(TLogLevel ALogLevel, const QString& AMessage);

    // The same for the program file AProgramFile: its log file and version
    // information are used in place of the running program's.
    static void logFor(const QString& AProgramFile, TLogLevel ALogLevel, const QString& AMessage);

    // The ten-character label of a level.
    static QString levelLabel(TLogLevel ALogLevel);

    // The six lines of one block.
    static QStringList block(const QString& AProductName, TLogLevel ALogLevel,
                             const QDateTime& ATime, const QString& AMachine, const QString& AIP,
                             const QString& AMessage);
};
