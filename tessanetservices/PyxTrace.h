#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// A node of the trace tree, or none. Copies name the same node.
class TPyxTraceNode final {
public:
    // None: sending below it sends nothing.
    TPyxTraceNode() = default;
    // The root channel that request nodes hang below.
    static TPyxTraceNode rootChannel() { return TPyxTraceNode(0); }

    explicit operator bool() const { return FValid; }
    std::uint64_t id() const { return FId; }

private:
    explicit TPyxTraceNode(std::uint64_t AId)
        : FId(AId)
        , FValid(true) {}
    friend TPyxTraceNode SendTrace(const TPyxTraceNode&, const QString&, const QString&,
                                   const QStringList&);

    std::uint64_t FId = 0;
    bool FValid = false;
};

// Hangs a child with the two column texts (and attached lines) below ANode, hands it
// to the process's trace sink and returns it, so that later nodes can hang below it.
// Below none nothing is sent and the result is none. Never waits for the sink.
TPyxTraceNode SendTrace(const TPyxTraceNode& ANode, const QString& ALeft, const QString& ARight,
                        const QStringList& ALines = {});
