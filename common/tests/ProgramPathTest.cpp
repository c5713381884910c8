/*
 * Tests TProgramPath: siblingName puts a new extension on the program's path, while filePath and
 * folder describe the running test binary.
 */
#include "ProgramPath.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

struct TSiblingCase {
    const char* name;
    const char* program;
    const char* expected;
};

class SiblingNameTest : public ::testing::TestWithParam<TSiblingCase> {};

// Also asserts the derived name never equals the program path itself.
TEST_P(SiblingNameTest, DerivesNameBesideProgram) {
    const QString result =
        TProgramPath::siblingName(QString::fromUtf8(GetParam().program), QStringLiteral(".ini"));
    EXPECT_EQ(result, QString::fromUtf8(GetParam().expected));
    EXPECT_NE(result, QString::fromUtf8(GetParam().program));
}

// Only a lowercase .exe on the file name is replaced, and only its first occurrence. Otherwise the
// extension is appended, so NORVA.EXE keeps its suffix and a folder named x.exe is left alone.
INSTANTIATE_TEST_SUITE_P(
    Names, SiblingNameTest,
    ::testing::Values(TSiblingCase{"plain", "/opt/suite/Norvasign", "/opt/suite/Norvasign.ini"},
                      TSiblingCase{"exe", "/opt/suite/Norvasign.exe", "/opt/suite/Norvasign.ini"},
                      TSiblingCase{"firstExeOnly", "/p/a.exe.exe", "/p/a.ini.exe"},
                      TSiblingCase{"upperExeIsNoMatch", "/p/NORVA.EXE", "/p/NORVA.EXE.ini"},
                      TSiblingCase{"folderNamedExe", "/p/x.exe/Norvasign",
                                   "/p/x.exe/Norvasign.ini"}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// The binary's name fixes the expected file name; folder must equal the absolute directory of
// filePath.
TEST(ProgramPathTest, RunningProgramIsThisTest) {
    EXPECT_EQ(QFileInfo(TProgramPath::filePath()).fileName(), QStringLiteral("common_tests"));
    EXPECT_EQ(QFileInfo(TProgramPath::filePath()).absolutePath(), TProgramPath::folder());
}

} // namespace
