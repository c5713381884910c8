/*
 * Checks the log writer byte by byte. Each test places a fixture program, with or without version
 * data, in a temporary folder, logs beside it and reads the log file back. The fixture's helpers
 * build the expected block in windows-1252 and mask the clock line, so whole blocks can be
 * compared exactly. The tests cover how earlier content has its line ends rewritten, how files
 * with a byte-order mark keep their encoding, and how concurrent calls behave. They also check
 * that a read-only file or folder raises an error and leaves the log untouched.
 */
#include "Exception.h"
#include "FixturePrograms.h"
#include "RegionalText.h"
#include "Server.utils.Logger.h"
#include "Server.utils.Machine.h"
#include "TestFiles.h"
#include "TextEncoding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace {

class LoggerTest : public ::testing::Test {
protected:
    QTemporaryDir FDir;
    // The log takes its name from the program placed here, so FLog is the program's base name with
    // a .log suffix. FDir is declared first, so it exists before this initializer runs.
    QString FProgram =
        placeFixtureProgram(QStringLiteral("norvasign"), FDir.path(), QStringLiteral("Norvasign"));
    QString FLog = FDir.filePath(QStringLiteral("Norvasign.log"));

    void log(TLogLevel ALevel, const QString& AMessage) {
        // Each call builds a new logger beside the program, so the tests see only what persists
        // through the file between calls.
        TLogger::besideProgram(FProgram).log(ALevel, AMessage);
    }

    // Expected bytes of one block, windows-1252, with the time line taken from AActual
    // (it holds the clock of the call; checked on its own).
    static QByteArray expectedBlock(const char* ALabel, const QByteArray& AMessage) {
        // The machine name and IP are read at test time rather than fixed, so the expected block
        // matches whatever host runs the test.
        QString machine;
        const QString ip = TMachineUtils::getIP(machine);
        // A fresh block ends in CR CR LF; FirstAndSecondBlockByteForByte shows the next write
        // turning that into two CRLFs.
        return QByteArray("### Norvasign ### ") +
               TTextEncoding::toWindows1252(QString::fromUtf8(ALabel)) +
               " ###\r\n@TIME@\r\nM\xE1quina: " + TTextEncoding::toWindows1252(machine) +
               " - IP: " + ip.toLatin1() + "\r\n \r\n" + AMessage + "\r\n### FIM ###\r\r\n";
    }

    // Replaces each time line by @TIME@ after checking its shape.
    static QByteArray withoutTimes(QByteArray AContent) {
        // The fixed start of the time line, as windows-1252 bytes.
        const QByteArray prefix = "Execu\xE7\xE3o em ";
        qsizetype at = 0;
        // Each match is replaced by the six-character @TIME@, and the search resumes just past it,
        // so a replaced line is never matched again.
        while ((at = AContent.indexOf(prefix, at)) >= 0) {
            const qsizetype end = AContent.indexOf("\r\n", at);
            const QByteArray line = AContent.mid(at, end - at);
            EXPECT_TRUE(line.endsWith(" : ")) << line.toStdString();
            // The line must be longer than the prefix plus the three-character " : " plus six, so
            // at least seven characters of time text must stand between them.
            EXPECT_GT(line.size(), prefix.size() + 3 + 6);
            AContent.replace(at, end - at, "@TIME@");
            at += 6;
        }
        return AContent;
    }
};

TEST_F(LoggerTest, FirstAndSecondBlockByteForByte) {
    log(TLogLevel::llInfo,
        QStringLiteral(
            "[Controlador do Serviço] Recarga da Configuração do Assinador.\rPorta: 211"));
    const QByteArray first = expectedBlock(
        "INFORMAÇÃO",
        "[Controlador do Servi\xE7o] Recarga da Configura\xE7\xE3o do Assinador.\rPorta: 211");
    // The first write produces exactly one block, with its lone CR kept inside the message.
    EXPECT_EQ(withoutTimes(readBytes(FLog)), first);

    // The second write rewrites the whole file. The lone CR in the earlier message becomes CRLF,
    // and its trailing CR CR LF becomes CRLF CRLF, while the new block still keeps its own lone
    // CR.
    log(TLogLevel::llError, QStringLiteral("A\rB"));
    // The earlier block comes back with its CRs read as line ends.
    const QByteArray reread =
        QByteArray(first).replace(".\rPorta", ".\r\nPorta").replace("###\r\r\n", "###\r\n\r\n");
    EXPECT_EQ(withoutTimes(readBytes(FLog)), reread + expectedBlock("   ERRO   ", "A\rB"));

    log(TLogLevel::llInfo, QStringLiteral("x"));
    // After a third call, the second block's "A\rB" has been normalised too, so each write
    // rewrites the content it finds before adding its own block.
    EXPECT_TRUE(readBytes(FLog).contains("\r\n \r\nA\r\nB\r\n### FIM ###\r\n\r\n"));
}

TEST_F(LoggerTest, EveryKindOfLineEndIsWrittenBackAsCrLf) {
    // Mixes LF, CR, CRLF, CR CR and CR CR LF, and leaves the last line unterminated. Traced:
    // "e\r\r\n" gives two CRLFs, and "f" gains a CRLF before the new block's ### marks.
    writeBytes(FLog, "a\nb\rc\r\n\n\r\rd\r\ne\r\r\nf");
    log(TLogLevel::llInfo, QStringLiteral("x"));
    EXPECT_TRUE(readBytes(FLog).startsWith("a\r\nb\r\nc\r\n\r\n\r\n\r\nd\r\ne\r\n\r\nf\r\n### "));
}

TEST_F(LoggerTest, TimeLineUsesRegionalSettings) {
    // A fixed instant, so the time line can be compared with the regional formatter's text for the
    // same date and time.
    const QDateTime time(QDate(2026, 12, 16), QTime(9, 5, 7));
    const QStringList block =
        TLogger::block(QStringLiteral("P"), TLogLevel::llInfo, time, QStringLiteral("m"),
                       QStringLiteral("1.2.3.4"), QStringLiteral("x"));
    EXPECT_EQ(block.at(1), QStringLiteral("Execução em ") + TRegionalText::dateTimeText(time) +
                               QStringLiteral(" : "));
    EXPECT_EQ(block.at(2), QStringLiteral("Máquina: m - IP: 1.2.3.4"));
}

TEST_F(LoggerTest, ProgramWithoutVersionLeavesTwoBlanks) {
    const QString program =
        placeFixtureProgram(QStringLiteral("none"), FDir.path(), QStringLiteral("Outro.exe"));
    TLogger::besideProgram(program).log(TLogLevel::llInfo, QStringLiteral("x"));
    // The "none" fixture has no version data, so the product name between the first two ### marks
    // is empty, leaving two adjacent spaces.
    EXPECT_TRUE(readBytes(FDir.filePath(QStringLiteral("Outro.log")))
                    .startsWith("###  ### INFORMA\xC7\xC3O ###\r\n"));
}

struct TMarkCase {
    const char* name;
    QByteArray mark;
    // The expected label as raw bytes, which must appear somewhere after the new block is written.
    QByteArray labelBytes; // "INFORMAÇÃO" in that encoding
};

class LoggerMarkTest : public LoggerTest, public ::testing::WithParamInterface<TMarkCase> {};

TEST_P(LoggerMarkTest, MarkedFileKeepsItsEncoding) {
    const QByteArray mark = GetParam().mark;
    const QString earlier = QStringLiteral("antes ação\r\n");
    QByteArray content = mark;
    // A UTF-8 mark is followed by UTF-8 text. For the other marks, each UTF-16 unit becomes two
    // bytes: low byte first after FF FE, high byte first otherwise.
    if (mark.startsWith("\xEF")) {
        content += earlier.toUtf8();
    } else {
        for (const QChar ch : earlier) {
            const char lo = static_cast<char>(ch.unicode() & 0xFF),
                       hi = static_cast<char>(ch.unicode() >> 8);
            content += mark == "\xFF\xFE" ? QByteArray{lo, hi} : QByteArray{hi, lo};
        }
    }
    writeBytes(FLog, content);
    log(TLogLevel::llInfo, QStringLiteral("x"));
    const QByteArray after = readBytes(FLog);
    // The mark and the earlier bytes must come back unchanged, so a marked file is not re-encoded
    // as windows-1252.
    EXPECT_TRUE(after.startsWith(content)) << "earlier text and mark kept";
    EXPECT_TRUE(after.contains(GetParam().labelBytes));
}

INSTANTIATE_TEST_SUITE_P(
    Marks, LoggerMarkTest,
    ::testing::Values(
        TMarkCase{"utf8", "\xEF\xBB\xBF", "INFORMA\xC3\x87\xC3\x83O"},
        TMarkCase{"utf16le", "\xFF\xFE", QByteArray("I\0N\0F\0O\0R\0M\0A\0\xC7\0\xC3\0O\0", 20)},
        TMarkCase{"utf16be", "\xFE\xFF", QByteArray("\0I\0N\0F\0O\0R\0M\0A\0\xC7\0\xC3\0O", 20)}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST_F(LoggerTest, ConcurrentCallsLoseNoBlock) {
    constexpr int threads = 8;
    // 8 threads of 25 calls each, so exactly 200 end markers must be found.
    constexpr int callsEach = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < callsEach; ++i) {
                log(TLogLevel::llInfo, QStringLiteral("t%1-%2").arg(t).arg(i));
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const QByteArray content = readBytes(FLog);
    EXPECT_EQ(content.count("### FIM ###"), threads * callsEach);
    for (int t = 0; t < threads; ++t) {
        // Each thread's last message must appear as a whole line between CRLFs, so no block is cut
        // or interleaved with another.
        EXPECT_TRUE(content.contains(
            QStringLiteral("\r\nt%1-%2\r\n").arg(t).arg(callsEach - 1).toLatin1()));
    }
}

TEST_F(LoggerTest, ReadOnlyFileRaisesAndWritesNothing) {
    writeBytes(FLog, "antes\r\n");
    // Every write bit is dropped, so opening the log for writing fails. The call must throw, and
    // the earlier bytes must stay.
    QFile::setPermissions(FLog, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_THROW(log(TLogLevel::llError, QStringLiteral("x")), Exception);
    EXPECT_EQ(readBytes(FLog), QByteArray("antes\r\n"));
}

TEST_F(LoggerTest, ReadOnlyFolderRaisesAndWritesNothing) {
    writeBytes(FLog, "antes\r\n");
    // The file itself stays writable and only the folder is locked, so the failure must come from
    // writing inside the folder.
    QFile::setPermissions(FLog, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                    QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup);
    QFile::setPermissions(FDir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                           QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    // The log call runs through runUnprivileged, which reports whether an Exception came out of
    // it.
    const bool raised = runUnprivileged([this] {
        try {
            log(TLogLevel::llError, QStringLiteral("x"));
            return false;
        } catch (const Exception&) {
            return true;
        }
    });
    // Owner write access is restored before the checks, so the temporary folder can still be
    // removed afterwards.
    QFile::setPermissions(FDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(raised);
    EXPECT_EQ(readBytes(FLog), QByteArray("antes\r\n"));
    // Only the fixture program and the log may remain; a third file would be a leftover temporary.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "no temporary left";
}

} // namespace
