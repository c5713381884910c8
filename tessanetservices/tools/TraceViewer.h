#pragma once

#include "trace/PyxTraceRecord.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <unordered_map>
#include <vector>

// The nodes of a JSON Lines trace; lines that are not nodes (a line cut short by a
// crash, say) are left out.
std::vector<TPyxTraceRecord> readTraceRecords(const QByteArray& AText);

// The trace as a tree, one node a line: local time, thread, the left column indented
// two spaces a level below its parent, the right column aligned after the widest
// left one (up to AMaxLeftWidth). Attached lines follow their node, indented under
// it; right texts of several lines continue in the right column. Nodes whose parent
// is not in the trace start trees of their own.
QString formatTraceTree(const std::vector<TPyxTraceRecord>& ARecords, int AMaxLeftWidth = 60);

// The same lines for a trace that is still being written: node by node, as they
// arrive, with a fixed left column width.
class TTraceFollower final {
public:
    explicit TTraceFollower(int ALeftWidth = 48, int AThreadWidth = 7);
    QString format(const TPyxTraceRecord& ARecord);

private:
    int FLeftWidth;
    int FThreadWidth;
    std::unordered_map<std::uint64_t, int> FDepths;
};
