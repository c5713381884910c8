#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

enum class TLogLevel { llInfo = 0, llError = 1 };

// The signature server's log: every event becomes a six-line block appended to its
// log file, headed with the product name of its program file. Calls from any thread
// are serialised; a failure raises and leaves the file as it was.
class TLogger final {
public:
    // The log beside the running program.
    TLogger();
    // The log file ALogFile, headed with the version information of AProgramFile.
    TLogger(QString ALogFile, QString AProgramFile);
    // The log named after AProgramFile with ".log": beside it, or in the user's state
    // folder when its folder is not writable (TUserFiles).
    static TLogger besideProgram(const QString& AProgramFile);

    const QString& logFile() const { return FLogFile; }

    void log(TLogLevel ALogLevel, const QString& AMessage) const;
    // The same for callers with nowhere to report a failed write to (catch blocks,
    // remote methods): it goes to standard error and never leaves.
    void logQuietly(TLogLevel ALogLevel, const QString& AMessage) const noexcept;

    // The ten-character label of a level.
    static QString levelLabel(TLogLevel ALogLevel);

    // The six lines of one block.
    static QStringList block(const QString& AProductName, TLogLevel ALogLevel,
                             const QDateTime& ATime, const QString& AMachine, const QString& AIP,
                             const QString& AMessage);

private:
    QString FLogFile;
    QString FProgramFile;
};
