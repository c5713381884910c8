#pragma once

#include "PyxTraceRecord.h"
#include "PyxTraceSink.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The process's one trace sink behind a bounded queue, written by a thread of its own.

// Nodes waiting for the sink; beyond this they are dropped and counted.
constexpr std::size_t cTraceQueueCapacity = 8192;

// Where nodes go from now on; nullptr (the default) discards them as they are sent.
// Nodes already queued reach the previous sink first.
void setPyxTraceSink(std::shared_ptr<IPyxTraceSink> ASink);
// Waits until every node queued so far has been written to its sink.
void flushPyxTrace();
// Nodes dropped because the queue was full, since the process started.
std::uint64_t droppedPyxTraceNodes();

// True while a sink takes nodes; nodes are only built then.
bool pyxTraceListening();
// A new node id, unique in the process.
std::uint64_t nextPyxTraceId();
// Queues a node for the sink without ever waiting for it; drops it when the queue is full.
void queuePyxTraceRecord(TPyxTraceRecord ARecord);
