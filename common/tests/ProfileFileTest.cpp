/*
 * Tests TProfileFile, an INI-style reader and writer, through files in a per-test temporary
 * folder. A parameterized suite pins how readInteger parses values: decimal, 0x hex in either
 * case, and a sign. Empty, partial or non-numeric text falls back to the default. Section and key
 * names match case-insensitively with blanks trimmed. Other tests cover a missing file, creating a
 * file, and replacing a key in place while keeping every other byte. They also cover appending
 * keys and sections, and a write error whose message names the path.
 */
#include "ProfileFile.h"
#include "Exception.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ProfileFileTest : public ::testing::Test {
protected:
    QTemporaryDir FDir;
    // Initialized after FDir by declaration order, so the path lies inside the temporary folder;
    // the file itself is not created here.
    QString FPath = FDir.filePath(QStringLiteral("app.ini"));
};

struct TIntegerCase {
    const char* name;
    QByteArray content;
    int expected;
};

class ProfileIntegerTest : public ProfileFileTest,
                           public ::testing::WithParamInterface<TIntegerCase> {};

TEST_P(ProfileIntegerTest, ReadsWindowsIntegerRules) {
    writeBytes(FPath, GetParam().content);
    // With a default of 0, every rejected value reads as 0, so a failed parse and a missing key
    // look alike.
    EXPECT_EQ(
        TProfileFile(FPath).readInteger(QStringLiteral("CONFIGURACAO"), QStringLiteral("PORTA"), 0),
        GetParam().expected);
}

// The rows expecting 0 show that a bare 0x, letters, trailing text such as 80a, an empty value, a
// missing section and a key under another section all give the default rather than a partial
// number.
INSTANTIATE_TEST_SUITE_P(
    Values, ProfileIntegerTest,
    ::testing::Values(
        TIntegerCase{"decimal", "[CONFIGURACAO]\r\nPORTA=8080\r\n", 8080},
        TIntegerCase{"hex", "[CONFIGURACAO]\r\nPORTA=0x1F90\r\n", 8080},
        TIntegerCase{"hexUpper", "[CONFIGURACAO]\nPORTA=0X1f90\n", 8080},
        TIntegerCase{"bare0x", "[CONFIGURACAO]\r\nPORTA=0x\r\n", 0},
        TIntegerCase{"letters", "[CONFIGURACAO]\r\nPORTA=abc\r\n", 0},
        TIntegerCase{"trailingText", "[CONFIGURACAO]\r\nPORTA=80a\r\n", 0},
        TIntegerCase{"empty", "[CONFIGURACAO]\r\nPORTA=\r\n", 0},
        TIntegerCase{"negative", "[CONFIGURACAO]\r\nPORTA=-5\r\n", -5},
        TIntegerCase{"blanksAndCase", "  [ configuracao ]  \r\n  porta   =   7000  \r\n", 7000},
        TIntegerCase{"noSection", "[OUTRA]\r\nPORTA=7000\r\n", 0},
        TIntegerCase{"keyInOtherSection", "[CONFIGURACAO]\r\nX=1\r\n[OUTRA]\r\nPORTA=7\r\n", 0},
        TIntegerCase{"lastLineWithoutBreak", "[CONFIGURACAO]\r\nPORTA=211", 211}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST_F(ProfileFileTest, MissingFileGivesDefault) {
    EXPECT_EQ(TProfileFile(FPath).readInteger(QStringLiteral("A"), QStringLiteral("B"), 42), 42);
    EXPECT_EQ(TProfileFile(FPath).readString(QStringLiteral("A"), QStringLiteral("B"),
                                             QStringLiteral("x")),
              QStringLiteral("x"));
}

TEST_F(ProfileFileTest, WriteCreatesFileSectionAndKey) {
    TProfileFile(FPath).writeInteger(QStringLiteral("CONFIGURACAO"), QStringLiteral("PORTA"), 5000);
    // A new file gets CRLF line ends and a final break.
    EXPECT_EQ(readBytes(FPath), QByteArray("[CONFIGURACAO]\r\nPORTA=5000\r\n"));
}

TEST_F(ProfileFileTest, WriteReplacesKeyAndKeepsEveryOtherLine) {
    const QByteArray before = "; comentário\r\n[Outra]\r\nPORTA=1\r\n\r\n[configuracao]\r\n"
                              "Nome=Teste\r\n  porta = 8080 \r\nFim=1\r\n";
    writeBytes(FPath, before);
    TProfileFile(FPath).writeInteger(QStringLiteral("CONFIGURACAO"), QStringLiteral("PORTA"), 5000);
    // The old key line is rewritten as PORTA=5000 with the key spelled as the caller gave it. The
    // blanks go, the lower-case section header is kept, and the other lines are untouched byte for
    // byte.
    EXPECT_EQ(readBytes(FPath),
              QByteArray("; comentário\r\n[Outra]\r\nPORTA=1\r\n\r\n"
                         "[configuracao]\r\nNome=Teste\r\nPORTA=5000\r\nFim=1\r\n"));
}

TEST_F(ProfileFileTest, WriteAddsKeyAtEndOfSectionAndSectionAtEndOfFile) {
    // LF line ends and no final break: z is placed after x=1 before the blank line, and y=2 gets a
    // break before the new section C is appended.
    writeBytes(FPath, "[A]\nx=1\n\n[B]\ny=2");
    TProfileFile file(FPath);
    file.writeString(QStringLiteral("a"), QStringLiteral("z"), QStringLiteral("3"));
    file.writeString(QStringLiteral("C"), QStringLiteral("w"), QStringLiteral("4"));
    EXPECT_EQ(readBytes(FPath), QByteArray("[A]\nx=1\nz=3\n\n[B]\ny=2\n[C]\nw=4\n"));
}

TEST_F(ProfileFileTest, WriteFailureNamesTheFile) {
    // The folder does not exist, so the write must throw an Exception whose message contains this
    // path.
    const QString path = FDir.filePath(QStringLiteral("missing-folder/app.ini"));
    try {
        TProfileFile(path).writeInteger(QStringLiteral("S"), QStringLiteral("K"), 1);
        FAIL() << "no error";
    } catch (const Exception& error) {
        EXPECT_TRUE(error.message().contains(path)) << error.what();
    }
}

} // namespace
