/*
 * Writes trace records to a file opened for appending, as compact JSON objects one per line, and
 * reads such lines back. write builds a whole batch into one buffer, writes it with a single call
 * and then flushes. traceRecordToJson and traceRecordFromJson use the same keys and time format,
 * so the lines written here are the ones the trace viewer parses.
 */
#include "PyxJsonLinesTraceSink.h"

#include "Exception.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

TPyxJsonLinesTraceSink::TPyxJsonLinesTraceSink(const QString& APath)
    : FFile(APath) {
    // Append mode keeps earlier traces in the file, so a reader following it continues after them.
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Append))
        throw Exception(QStringLiteral("Não foi possível abrir o arquivo de rastreamento %1.\r%2")
                            .arg(APath, FFile.errorString()));
}

void TPyxJsonLinesTraceSink::write(const std::vector<TPyxTraceRecord>& ARecords) {
    QByteArray block;
    for (const TPyxTraceRecord& record : ARecords) {
        block.append(traceRecordToJson(record));
        block.append('\n');
    }
    // A full disk loses trace lines, never a request.
    FFile.write(block);
    // Flushing after each batch lets a reader that follows the file see complete lines soon after
    // they are queued.
    FFile.flush();
}

QByteArray traceRecordToJson(const TPyxTraceRecord& ARecord) {
    QJsonObject object;
    // Ids pass through qint64 because QJsonValue has no unsigned 64-bit type.
    object.insert(QStringLiteral("id"), static_cast<qint64>(ARecord.FId));
    object.insert(QStringLiteral("parent"), static_cast<qint64>(ARecord.FParent));
    object.insert(
        QStringLiteral("time"),
        QDateTime::fromMSecsSinceEpoch(ARecord.FTimeMs, Qt::UTC).toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("thread"), ARecord.FThread);
    object.insert(QStringLiteral("left"), ARecord.FLeft);
    object.insert(QStringLiteral("right"), ARecord.FRight);
    // Omitted when empty; the reader then iterates an empty array and leaves FLines empty.
    if (!ARecord.FLines.isEmpty())
        object.insert(QStringLiteral("lines"), QJsonArray::fromStringList(ARecord.FLines));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<TPyxTraceRecord> traceRecordFromJson(const QByteArray& ALine) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(ALine, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // Only a numeric id is required. A missing parent, thread, left, right or lines field reads as
    // zero or empty, and a parent of zero makes the node a root in the viewer.
    if (!object.value(QStringLiteral("id")).isDouble())
        return std::nullopt;
    TPyxTraceRecord record;
    record.FId = static_cast<std::uint64_t>(object.value(QStringLiteral("id")).toInteger());
    record.FParent = static_cast<std::uint64_t>(object.value(QStringLiteral("parent")).toInteger());
    record.FTimeMs =
        QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs)
            .toMSecsSinceEpoch();
    record.FThread = object.value(QStringLiteral("thread")).toInteger();
    record.FLeft = object.value(QStringLiteral("left")).toString();
    record.FRight = object.value(QStringLiteral("right")).toString();
    for (const QJsonValue& line : object.value(QStringLiteral("lines")).toArray())
        record.FLines.append(line.toString());
    return record;
}
