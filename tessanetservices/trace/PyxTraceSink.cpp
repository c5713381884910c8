/*
 * The memory sink appends each batch to a mutex-guarded vector, so a test thread can read records
 * while the trace thread writes.
 */
#include "PyxTraceSink.h"

void TPyxMemoryTraceSink::write(const std::vector<TPyxTraceRecord>& ARecords) {
    const std::lock_guard lock(FLock);
    FRecords.insert(FRecords.end(), ARecords.begin(), ARecords.end());
}

std::vector<TPyxTraceRecord> TPyxMemoryTraceSink::records() const {
    const std::lock_guard lock(FLock);
    return FRecords;
}

void TPyxMemoryTraceSink::clear() {
    const std::lock_guard lock(FLock);
    FRecords.clear();
}
