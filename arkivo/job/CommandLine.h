#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

enum class TOperation : std::uint8_t { opBackup = 0, opExtract = 1 };

// One job as the command line gives it: the operation and its two paths, unchanged.
struct TCommandLine final {
    TOperation FOperation = TOperation::opBackup;
    QString FOrigem;
    QString FDestino;

    // AArguments without the program name. Empty on a usage error.
    static std::optional<TCommandLine> parse(const QStringList& AArguments);
};

inline constexpr int ecDone = 0;
inline constexpr int ecFailed = 1;

// Title of the program's message boxes.
QString programTitle();
QString usageMessage();
// The message of a failed job as the error box shows it: with a closing full stop.
QString errorBoxText(const QString& AMessage);
