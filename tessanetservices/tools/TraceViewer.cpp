/*
 * Turns trace records into indented text lines. readTraceRecords parses a JSON Lines buffer.
 * formatTraceTree links each record to an earlier record with its parent id, walks the resulting
 * forest depth first and measures column widths before formatting anything. TTraceFollower formats
 * records one at a time and remembers each id's depth so that later children indent under it. Both
 * paths use formatNode for the layout of a single node.
 */
#include "TraceViewer.h"

#include "trace/PyxJsonLinesTraceSink.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

// Column widths shared by every node of one output, so that the thread and right columns line up
// from line to line.
struct TColumns {
    int FThreadWidth = 1;
    int FLeftWidth = 0;
};

// "\r\n" is replaced first so that it becomes one space, not two.
QString oneLine(QString AText) {
    AText.replace(QLatin1String("\r\n"), QLatin1String(" "));
    AText.replace(u'\r', u' ');
    AText.replace(u'\n', u' ');
    return AText;
}

QStringList linesOf(const QString& AText) {
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    return AText.split(breaks);
}

QString timeText(qint64 AMs) {
    return QDateTime::fromMSecsSinceEpoch(AMs).toLocalTime().toString(
        QStringLiteral("HH:mm:ss.zzz"));
}

// The prefix holds the 12-character time and the right-justified thread, then the left text
// indented two spaces per depth and padded to FLeftWidth, then the first right line. Example:
// thread width 4 gives a 20-character prefix, so at depth 1 the attached lines start at column 26
// (20 + 2 + 4).
QString formatNode(const TPyxTraceRecord& ARecord, int ADepth, const TColumns& AColumns) {
    const QString indent(2 * ADepth, u' ');
    const QString prefix = timeText(ARecord.FTimeMs) + QStringLiteral("  ") +
                           QString::number(ARecord.FThread).rightJustified(AColumns.FThreadWidth) +
                           QStringLiteral("  ");
    const QString left = indent + oneLine(ARecord.FLeft);
    // leftJustified does not truncate, so a left text wider than FLeftWidth pushes its right
    // column further out instead of being cut.
    const QString column = left.leftJustified(AColumns.FLeftWidth) + QStringLiteral("  ");
    const QStringList right = linesOf(ARecord.FRight);
    // QString::split returns at least one element even for an empty text, so first() always has an
    // element to return.
    QString out = prefix + column + right.first();
    // Trailing spaces of an empty right column serve no one.
    while (out.endsWith(u' '))
        out.chop(1);
    out += u'\n';
    const QString rightMargin(prefix.size() + column.size(), u' ');
    for (qsizetype i = 1; i < right.size(); ++i)
        out += rightMargin + right.at(i) + u'\n';
    const QString lineMargin(prefix.size() + indent.size() + 4, u' ');
    for (const QString& line : ARecord.FLines)
        out += lineMargin + oneLine(line) + u'\n';
    return out;
}

} // namespace

// Blank lines are skipped, and lines that do not parse as a node are dropped without notice, so a
// half-written last line costs only that node.
std::vector<TPyxTraceRecord> readTraceRecords(const QByteArray& AText) {
    std::vector<TPyxTraceRecord> records;
    for (const QByteArray& line : AText.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        if (auto record = traceRecordFromJson(line))
            records.push_back(std::move(*record));
    }
    return records;
}

QString formatTraceTree(const std::vector<TPyxTraceRecord>& ARecords, int AMaxLeftWidth) {
    // A node is a child only of a parent seen before it, so the tree has no cycles.
    std::unordered_map<std::uint64_t, std::size_t> indexOf;
    std::vector<std::vector<std::size_t>> children(ARecords.size());
    std::vector<std::size_t> roots;
    for (std::size_t i = 0; i < ARecords.size(); ++i) {
        const auto parent = indexOf.find(ARecords[i].FParent);
        // A parent of 0, or an id not yet seen, makes the node a root. With duplicate ids, emplace
        // keeps the first index, so children attach to the earliest record with that id.
        if (ARecords[i].FParent != 0 && parent != indexOf.end())
            children[parent->second].push_back(i);
        else
            roots.push_back(i);
        indexOf.emplace(ARecords[i].FId, i);
    }

    std::vector<std::pair<std::size_t, int>> order;
    std::vector<std::pair<std::size_t, int>> stack;
    // Roots and children are pushed in reverse so that the stack pops them in trace order.
    // Example: roots A and B, where A has child C, come out as A, C, B.
    for (auto root = roots.rbegin(); root != roots.rend(); ++root)
        stack.emplace_back(*root, 0);
    while (!stack.empty()) {
        const auto [index, depth] = stack.back();
        stack.pop_back();
        order.emplace_back(index, depth);
        for (auto child = children[index].rbegin(); child != children[index].rend(); ++child)
            stack.emplace_back(*child, depth + 1);
    }

    // All widths are measured before any line is written. Each node's left width is capped at
    // AMaxLeftWidth, so one long text cannot widen every line.
    TColumns columns;
    for (const auto& [index, depth] : order) {
        const TPyxTraceRecord& record = ARecords[index];
        columns.FThreadWidth = std::max(columns.FThreadWidth,
                                        static_cast<int>(QString::number(record.FThread).size()));
        columns.FLeftWidth = std::max(
            columns.FLeftWidth,
            std::min(AMaxLeftWidth, 2 * depth + static_cast<int>(oneLine(record.FLeft).size())));
    }
    QString out;
    for (const auto& [index, depth] : order)
        out += formatNode(ARecords[index], depth, columns);
    return out;
}

TTraceFollower::TTraceFollower(int ALeftWidth, int AThreadWidth)
    : FLeftWidth(ALeftWidth)
    , FThreadWidth(AThreadWidth) {}

QString TTraceFollower::format(const TPyxTraceRecord& ARecord) {
    const auto parent = FDepths.find(ARecord.FParent);
    // The depth is one more than the parent's remembered depth. A parent the follower never saw,
    // such as one written before following began, makes the node depth 0.
    const int depth = ARecord.FParent != 0 && parent != FDepths.end() ? parent->second + 1 : 0;
    FDepths[ARecord.FId] = depth;
    return formatNode(ARecord, depth, TColumns{FThreadWidth, FLeftWidth});
}
