/*
 * Tests the trace viewer as library functions and as the built tool. formatTraceTree,
 * TTraceFollower and readTraceRecords get hand-made records whose time is cTime plus their id, so
 * node 1 prints as .121 and node 9 as .129. The tool, started via QProcess from the
 * TESSANET_TRACE_TOOL path, reads a trace written by a live TTestDaemon. It also follows a file
 * while another writer appends to it, and is run with bad arguments. The expected output indents
 * children two columns per level, aligns the right texts in one column and prints records whose
 * parent is absent at top level.
 */
#include "TraceViewer.h"

#include "TestHttpClient.h"
#include "TestServices.h"
#include "trace/PyxJsonLinesTraceSink.h"
#include "trace/PyxTraceDispatch.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// 2024-05-02 13:04:05.120 at UTC-3, the tests' pinned zone.
constexpr qint64 cTime = 1714665845120;

// Field order is id, parent, left text, right text, extra lines, time and thread; thread defaults
// to 4711.
TPyxTraceRecord node(std::uint64_t AId, std::uint64_t AParent, const char* ALeft,
                     const char* ARight, QStringList ALines = {}, qint64 AThread = 4711) {
    return {AId,
            AParent,
            QString::fromUtf8(ALeft),
            QString::fromUtf8(ARight),
            std::move(ALines),
            cTime + static_cast<qint64>(AId),
            AThread};
}

TEST(TraceViewer, PrintsChildrenIndentedUnderTheirRequestWithAlignedColumns) {
    const std::vector<TPyxTraceRecord> records = {
        node(1, 0, "GET /shutdown-service/nada", "src=127.0.0.1:5000 dst=127.0.0.1:7238",
             {QStringLiteral("Host: a"), QStringLiteral("Authorization: ***")}),
        node(3, 0, "GET /", "src=127.0.0.1:5001 dst=127.0.0.1:7238", {}, 12),
        node(2, 1, "404", "Nome de método não encontrado: nada"),
        node(4, 2, "Response XML", "<a>\r\n</a>"),
        // Its parent is not in the trace (dropped, or from before the file began).
        node(9, 8, "orphan", ""),
    };
    // Output follows the tree, not the input order: 1, its child 2, grandchild 4, then 3 and
    // orphan 9. Thread ids are right-aligned, so 12 lines up under 4711. The CRLF in node 4's
    // right text starts a second row under the right column.
    EXPECT_EQ(
        formatTraceTree(records).toStdString(),
        "13:04:05.121  4711  GET /shutdown-service/nada  src=127.0.0.1:5000 dst=127.0.0.1:7238\n"
        "                        Host: a\n"
        "                        Authorization: ***\n"
        "13:04:05.122  4711    404                       Nome de método não encontrado: nada\n"
        "13:04:05.124  4711      Response XML            <a>\n"
        "                                                </a>\n"
        "13:04:05.123    12  GET /                       src=127.0.0.1:5001 dst=127.0.0.1:7238\n"
        "13:04:05.129  4711  orphan\n");
}

TEST(TraceViewer, KeepsTheRightColumnWhereALongLeftTextWouldPushIt) {
    const std::vector<TPyxTraceRecord> records = {
        node(1, 0, "GET /a", "x"), node(2, 0, "GET /a-very-long-path-beyond-the-width", "y")};
    // Width 10 pads "GET /a" to 10 plus two spaces, so "x" keeps its column; the long text exceeds
    // it, and only its own "y" follows two spaces later.
    EXPECT_EQ(formatTraceTree(records, 10).toStdString(),
              "13:04:05.121  4711  GET /a      x\n"
              "13:04:05.122  4711  GET /a-very-long-path-beyond-the-width  y\n");
}

TEST(TraceViewer, FollowsNodesAsTheyArriveWithAFixedWidth) {
    TTraceFollower follower(8, 4);
    // Width 8 includes the indent: "GET /" and "  404" are both padded to 8 columns, plus two
    // spaces. The follower remembers node 1, so node 2 is indented one level.
    EXPECT_EQ(follower.format(node(1, 0, "GET /", "src")).toStdString(),
              "13:04:05.121  4711  GET /     src\n");
    EXPECT_EQ(follower.format(node(2, 1, "404", "b")).toStdString(),
              "13:04:05.122  4711    404     b\n");
}

TEST(TraceViewer, ReadsTheNodesOfAFileAndSkipsWhatIsNotOne) {
    // The input mixes two good lines with a malformed line, an empty line and a cut final line
    // without newline; only the two good records come back.
    const QByteArray text = traceRecordToJson(node(1, 0, "a", "b")) + "\n" + "{not json\n\n" +
                            traceRecordToJson(node(2, 1, "c", "d")) + "\n" + "{\"id\":";
    const auto records = readTraceRecords(text);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], node(1, 0, "a", "b"));
    EXPECT_EQ(records[1].FParent, 1u);
}

// A real trace, written by a daemon through the JSON Lines sink and printed by the tool.
TEST(TraceViewer, ShowsARealTraceThroughTheTool) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("trace.jsonl"));
    {
        // The scope ends before the tool runs, so the daemon is destroyed and the sink cleared
        // before the file is read; the JSON sink replaces the fixture's memory sink.
        TTestDaemon test;
        setPyxTraceSink(std::make_shared<TPyxJsonLinesTraceSink>(path));
        // Makes the request's XML a child node, which the "Request XML" check below needs.
        test.shutdown().SetTraceXML(true);
        test.start();
        httpExchange(test.port(),
                     rawRequest("GET", "/shutdown-service/isShutdownTime", {{"Cookie", "s=1"}}));
        httpExchange(test.port(), rawRequest("GET", "/nada"));
    }
    QProcess tool;
    tool.start(QStringLiteral(TESSANET_TRACE_TOOL), {path});
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(tool.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split(u'\n');
    // On failure the whole output is printed to help diagnosis.
    ASSERT_GE(lines.size(), 8) << lines.join(u'\n').toStdString();
    const auto lineWith = [&](const QString& AText) {
        for (const QString& line : lines) {
            if (line.contains(AText))
                return line;
        }
        return QString();
    };
    const QString request = lineWith(QStringLiteral("GET /shutdown-service/isShutdownTime"));
    const QString requestXml = lineWith(QStringLiteral("Request XML"));
    const QString missing = lineWith(QStringLiteral("Serviço não encontrado: nada"));
    ASSERT_FALSE(request.isEmpty());
    ASSERT_FALSE(requestXml.isEmpty());
    ASSERT_FALSE(missing.isEmpty());
    EXPECT_FALSE(lineWith(QStringLiteral("Cookie: ***")).isEmpty());
    // Children two columns in from their request; right columns in one column.
    EXPECT_EQ(requestXml.indexOf(QStringLiteral("Request XML")),
              request.indexOf(QStringLiteral("GET")) + 2);
    EXPECT_EQ(request.indexOf(QStringLiteral("src=")), requestXml.indexOf(QStringLiteral("<?xml")));
    EXPECT_EQ(request.indexOf(QStringLiteral("src=")), missing.indexOf(QStringLiteral("Serviço")));
}

TEST(TraceViewer, ToolFollowsNodesAppendedToTheFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("trace.jsonl"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(traceRecordToJson(node(1, 0, "GET /a", "src")) + "\n");
    file.flush();
    QProcess tool;
    tool.start(QStringLiteral(TESSANET_TRACE_TOOL), {path, QStringLiteral("--follow")});
    // Polls up to 50 × 200 ms, 10 seconds in all, for one complete line.
    const auto readLine = [&tool] {
        for (int i = 0; i < 50 && !tool.canReadLine(); ++i)
            tool.waitForReadyRead(200);
        return QString::fromUtf8(tool.readLine());
    };
    // The spaces on both sides show a depth-zero node followed by padding.
    EXPECT_TRUE(readLine().contains(QStringLiteral("  GET /a ")));
    // A child arrives in two writes, as a line cut by a buffer would.
    const QByteArray child = traceRecordToJson(node(2, 1, "404", "b")) + "\n";
    // Splitting at byte 10 leaves a partial line in the file until the second write completes it.
    file.write(child.left(10));
    file.flush();
    file.write(child.mid(10));
    file.flush();
    const QString line = readLine();
    // Four spaces are the separator plus one level of indent, so the follower linked node 2 to
    // node 1 read earlier.
    EXPECT_TRUE(line.contains(QStringLiteral("    404 "))) << line.toStdString();
    // In follow mode the tool does not exit on its own, so the test kills it.
    tool.kill();
    tool.waitForFinished(5000);
}

TEST(TraceViewer, ToolRefusesAMissingFileAndAWrongCommandLine) {
    QProcess tool;
    // A missing file must give exit code 1; no arguments must give 2 with the usage text on
    // standard error.
    tool.start(QStringLiteral(TESSANET_TRACE_TOOL), {QStringLiteral("/nonexistent/trace.jsonl")});
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(tool.exitCode(), 1);
    tool.start(QStringLiteral(TESSANET_TRACE_TOOL), {});
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(tool.exitCode(), 2);
    EXPECT_TRUE(tool.readAllStandardError().startsWith("uso: tessanet-trace"));
}

} // namespace
