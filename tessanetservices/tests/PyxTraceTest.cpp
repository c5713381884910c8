/*
 * Tests the trace module. SendTrace hangs a record below a parent node and returns the new node.
 * Records pass through a bounded queue to one process-wide sink chosen with setPyxTraceSink, and a
 * separate trace thread writes them to it. The fixture installs a memory sink before each test and
 * removes it afterwards. Its records() helper calls flushPyxTrace before reading, so everything
 * queued has reached the sink. Later tests swap in a sink that blocks in order to fill the queue,
 * and a JSON-lines file sink to check the written format.
 */
#include "PyxTrace.h"

#include "Exception.h"

#include "trace/PyxJsonLinesTraceSink.h"
#include "trace/PyxTraceDispatch.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <unistd.h>

namespace {

class PyxTrace : public ::testing::Test {
protected:
    void SetUp() override { setPyxTraceSink(FSink); }
    void TearDown() override { setPyxTraceSink(nullptr); }

    // Flushing first matters because the trace thread, not the caller, delivers records to the
    // sink.
    std::vector<TPyxTraceRecord> records() {
        flushPyxTrace();
        return FSink->records();
    }

    std::shared_ptr<TPyxMemoryTraceSink> FSink = std::make_shared<TPyxMemoryTraceSink>();
};

TEST_F(PyxTrace, HangsEachNodeBelowTheOneItWasSentBelow) {
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // A node sent below rootChannel becomes a top-level record whose parent id is 0.
    const TPyxTraceNode request = SendTrace(TPyxTraceNode::rootChannel(), QStringLiteral("GET /a"),
                                            QStringLiteral("src"), {QStringLiteral("Host: x")});
    const TPyxTraceNode child = SendTrace(request, QStringLiteral("404"), QStringLiteral("b"));
    const TPyxTraceNode grandchild = SendTrace(child, QStringLiteral("c"), QString());
    ASSERT_TRUE(request && child && grandchild);

    const auto sent = records();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].FId, request.id());
    EXPECT_EQ(sent[0].FParent, 0u);
    EXPECT_EQ(sent[0].FLeft, QStringLiteral("GET /a"));
    EXPECT_EQ(sent[0].FRight, QStringLiteral("src"));
    EXPECT_EQ(sent[0].FLines, QStringList{QStringLiteral("Host: x")});
    EXPECT_EQ(sent[1].FParent, request.id());
    EXPECT_EQ(sent[1].FId, child.id());
    EXPECT_EQ(sent[2].FParent, child.id());
    for (const TPyxTraceRecord& record : sent) {
        // Each record carries the sender's kernel thread id and a millisecond time no earlier than
        // the start of the test.
        EXPECT_EQ(record.FThread, static_cast<qint64>(::gettid()));
        EXPECT_GE(record.FTimeMs, before);
    }
}

TEST_F(PyxTrace, SendsNothingBelowNone) {
    // A default-constructed node tests false; sending below it returns another false node and
    // writes no record.
    const TPyxTraceNode none = SendTrace(TPyxTraceNode(), QStringLiteral("a"), QStringLiteral("b"));
    EXPECT_FALSE(none);
    EXPECT_FALSE(SendTrace(none, QStringLiteral("c"), QStringLiteral("d")));
    EXPECT_TRUE(records().empty());
}

TEST_F(PyxTrace, WithoutASinkNodesAreDiscardedButStillNest) {
    // Without a sink, SendTrace still hands out distinct ids, so code that nests nodes works
    // unchanged. Reinstalling the sink afterwards shows that none of those records were kept.
    setPyxTraceSink(nullptr);
    const TPyxTraceNode parent = SendTrace(TPyxTraceNode::rootChannel(), QStringLiteral("a"), {});
    const TPyxTraceNode child = SendTrace(parent, QStringLiteral("b"), {});
    EXPECT_TRUE(parent && child);
    EXPECT_NE(parent.id(), child.id());
    setPyxTraceSink(FSink);
    EXPECT_TRUE(records().empty());
}

// Holds the trace thread inside its first write until released.
class TBlockingSink final : public IPyxTraceSink {
public:
    // Marks that writing has begun and wakes waiters, then holds the trace thread until release;
    // FCount grows only once a batch is let through.
    void write(const std::vector<TPyxTraceRecord>& ARecords) override {
        std::unique_lock lock(FLock);
        FWriting = true;
        FChanged.notify_all();
        FChanged.wait(lock, [this] { return FReleased; });
        FCount += ARecords.size();
    }
    // Returns false if write was not entered within ten seconds, so a stuck trace thread fails the
    // test instead of hanging it.
    bool waitWriting() {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(10), [this] { return FWriting; });
    }
    void release() {
        const std::lock_guard lock(FLock);
        FReleased = true;
        FChanged.notify_all();
    }
    std::size_t count() {
        const std::lock_guard lock(FLock);
        return FCount;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FWriting = false;
    bool FReleased = false;
    std::size_t FCount = 0;
};

// The first record is held inside write, so nothing drains the queue during the loop. Sending
// capacity plus 50 nodes fills the queue, and the last 50 are dropped and counted without
// SendTrace waiting. After release the sink gets the 1 held record plus cTraceQueueCapacity queued
// ones.
TEST_F(PyxTrace, DropsAndCountsWhatAFullQueueCannotTakeWithoutWaitingForTheSink) {
    auto sink = std::make_shared<TBlockingSink>();
    setPyxTraceSink(sink);
    SendTrace(TPyxTraceNode::rootChannel(), QStringLiteral("first"), {});
    ASSERT_TRUE(sink->waitWriting());
    // droppedPyxTraceNodes is a running total across the process, so only the difference is
    // checked.
    const std::uint64_t droppedBefore = droppedPyxTraceNodes();
    for (std::size_t i = 0; i < cTraceQueueCapacity + 50; ++i)
        SendTrace(TPyxTraceNode::rootChannel(), QStringLiteral("n"), {});
    EXPECT_EQ(droppedPyxTraceNodes() - droppedBefore, 50u);
    sink->release();
    flushPyxTrace();
    EXPECT_EQ(sink->count(), 1 + cTraceQueueCapacity);
}

TEST_F(PyxTrace, JsonLinesSinkWritesOneNodeALineThatReadsBackTheSame) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("trace.jsonl"));
    setPyxTraceSink(std::make_shared<TPyxJsonLinesTraceSink>(path));
    const TPyxTraceNode request =
        SendTrace(TPyxTraceNode::rootChannel(), QStringLiteral("POST /svc/op"),
                  QStringLiteral("src=127.0.0.1:1 dst=127.0.0.1:2"),
                  {QStringLiteral("Host: x"), QStringLiteral("Authorization: ***")});
    SendTrace(request, QStringLiteral("Response XML"), QStringLiteral("<a>\"ç\"\r\n</a>"));
    // The file is read only after this sink has been replaced.
    setPyxTraceSink(nullptr);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Every record ends with '\n', so splitting two records yields three pieces, the last one
    // empty.
    ASSERT_EQ(lines.size(), 3); // two nodes and the empty rest after the last break
    EXPECT_TRUE(lines[2].isEmpty());
    const auto first = traceRecordFromJson(lines[0]);
    const auto second = traceRecordFromJson(lines[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->FId, request.id());
    EXPECT_EQ(first->FLines.size(), 2);
    EXPECT_EQ(second->FParent, request.id());
    // The text keeps quotes, 'ç' and CR LF through JSON; a record written and parsed again
    // compares equal to the one read from the file.
    EXPECT_EQ(second->FRight, QStringLiteral("<a>\"ç\"\r\n</a>"));
    EXPECT_EQ(traceRecordFromJson(traceRecordToJson(*second)), second);
}

TEST(PyxJsonLinesTraceSink, RefusesAFileItCannotOpen) {
    // The constructor opens the file, so a missing folder throws at once instead of at the first
    // write.
    EXPECT_THROW(TPyxJsonLinesTraceSink sink(QStringLiteral("/nonexistent-folder/trace.jsonl")),
                 Exception);
}

} // namespace
