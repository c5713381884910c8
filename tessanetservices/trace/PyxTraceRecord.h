#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// One trace node as a sink receives it. Ids start at 1; parent 0 is the root channel.
struct TPyxTraceRecord {
    std::uint64_t FId = 0;
    std::uint64_t FParent = 0;
    QString FLeft;
    QString FRight;
    // Attached lines (the request node's header lines).
    QStringList FLines;
    // Milliseconds since the Unix epoch, UTC.
    qint64 FTimeMs = 0;
    // The system's id of the thread that sent it.
    qint64 FThread = 0;

    bool operator==(const TPyxTraceRecord&) const = default;
};
