#pragma once

#include "PyxTraceRecord.h"

#include <mutex>
#include <vector>

// Where trace nodes end up. Called on the trace thread only, in the order nodes were
// sent; a sink may take its time, requests never wait for it.
class IPyxTraceSink {
public:
    virtual ~IPyxTraceSink() = default;
    virtual void write(const std::vector<TPyxTraceRecord>& ARecords) = 0;
};

// Keeps every node in memory, for tests.
class TPyxMemoryTraceSink final : public IPyxTraceSink {
public:
    void write(const std::vector<TPyxTraceRecord>& ARecords) override;
    std::vector<TPyxTraceRecord> records() const;
    void clear();

private:
    mutable std::mutex FLock;
    std::vector<TPyxTraceRecord> FRecords;
};
