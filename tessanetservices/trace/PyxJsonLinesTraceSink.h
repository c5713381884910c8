#pragma once

#include "PyxTraceSink.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

// Appends every node to a file as one JSON object a line:
// {"id":2,"parent":1,"time":"2024-05-02T13:04:05.123Z","thread":4711,"left":"...","right":"...","lines":[...]}
class TPyxJsonLinesTraceSink final : public IPyxTraceSink {
public:
    // Raises Exception when the file cannot be opened for appending.
    explicit TPyxJsonLinesTraceSink(const QString& APath);

    void write(const std::vector<TPyxTraceRecord>& ARecords) override;

private:
    QFile FFile;
};

// One node as its JSON line, without the line break.
QByteArray traceRecordToJson(const TPyxTraceRecord& ARecord);
// The node of one JSON line; none when the line is not one.
std::optional<TPyxTraceRecord> traceRecordFromJson(const QByteArray& ALine);
