/*
 * Tests TProgramInfo::text. It answers --help with the usage text and --version with lines from a
 * version block, but only when that option is the whole command line. Any other command line gives
 * nullopt.
 */
#include "ProgramInfo.h"

#include "VersionBlock.h"

#include <gtest/gtest.h>

namespace {

const QString kUsage = QStringLiteral("Uso: prog /backup <a> <b>\r\n     prog /extract <a> <b>");

std::optional<TVersionBlock> sampleBlock() {
    static const char bytes[] = "VERINFO1\0"
                                "StringFileInfo\\041604E4\\ProductName\0Norvasign\0"
                                "StringFileInfo\\041604E4\\FileVersion\0001.2.3.4\0"
                                "StringFileInfo\\041604E4\\FileDescription\0Gerenciador\0"
                                "StringFileInfo\\041604E4\\LegalCopyright\0(C) Tessa\0"
                                "\0";
    // sizeof - 1 drops only the literal's implicit terminator, keeping the explicit trailing NULs.
    return TVersionBlock::parse(QByteArray(bytes, sizeof(bytes) - 1));
}

struct TInfoCase {
    const char* name;
    QStringList arguments;
    std::optional<QString> expected;
};

class ProgramInfoTest : public ::testing::TestWithParam<TInfoCase> {};

TEST_P(ProgramInfoTest, AnswersOnlyAWholeCommandLine) {
    ASSERT_TRUE(sampleBlock());
    EXPECT_EQ(TProgramInfo::text(GetParam().arguments, kUsage, sampleBlock()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ProgramInfoTest,
    ::testing::Values(
        TInfoCase{"help",
                  {QStringLiteral("--help")},
                  QStringLiteral("Uso: prog /backup <a> <b>\n     prog /extract <a> <b>")},
        TInfoCase{"version",
                  {QStringLiteral("--version")},
                  QStringLiteral("Norvasign 1.2.3.4\nGerenciador\n(C) Tessa")},
        TInfoCase{"nothing", {}, std::nullopt},
        // A job's own arguments, even one spelled like an option, are never taken.
        TInfoCase{"helpAsPath",
                  {QStringLiteral("/backup"), QStringLiteral("--help"), QStringLiteral("b.zip")},
                  std::nullopt},
        TInfoCase{"versionWithMore",
                  {QStringLiteral("--version"), QStringLiteral("--headless")},
                  std::nullopt},
        TInfoCase{"otherOption", {QStringLiteral("--headless")}, std::nullopt},
        TInfoCase{"prefixOnly", {QStringLiteral("--versions")}, std::nullopt},
        TInfoCase{"shortHelp", {QStringLiteral("-h")}, std::nullopt}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// With no block, --version answers with the program file's name, here the test binary.
TEST(ProgramInfoVersionTest, WithoutBlockNamesTheProgramFile) {
    EXPECT_EQ(TProgramInfo::text({QStringLiteral("--version")}, kUsage, std::nullopt),
              QStringLiteral("common_tests"));
}

} // namespace
