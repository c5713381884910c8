/*
 * Pins down the version and text helpers with table-driven cases: numeric version comparison,
 * parsing of up to four numbers, splitting that ignores separators at the ends, folder separators,
 * day and second conversion, the errno text and the default packages folder. Each parameter struct
 * carries a name or text that its PrintTo prints, so a failing case shows its input instead of raw
 * bytes.
 */
#include "moxUtils.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct TVersionCase {
    const char* FName;
    const char* A;
    const char* B;
    bool FGreater;
};

// Prints only the case name, which also names each instantiated test through the lambda at the end
// of the suite.
void PrintTo(const TVersionCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

class VersionGreaterTest : public ::testing::TestWithParam<TVersionCase> {};

TEST_P(VersionGreaterTest, ComparesNumberByNumber) {
    EXPECT_EQ(versionGreater(QString::fromUtf8(GetParam().A), QString::fromUtf8(GetParam().B)),
              GetParam().FGreater);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionGreaterTest,
    ::testing::Values(TVersionCase{"NumbersNotTexts", "2.10.0.0", "2.9.9.9", true},
                      TVersionCase{"NumbersNotTextsReversed", "2.9.9.9", "2.10.0.0", false},
                      TVersionCase{"MissingNumbersAreZero", "2.1", "2.1.0.0", false},
                      TVersionCase{"MissingNumbersAreZeroReversed", "2.1.0.0", "2.1", false},
                      TVersionCase{"FourthNumberDecides", "2.1.0.1", "2.1", true},
                      TVersionCase{"Equal", "2.1.0.7", "2.1.0.7", false},
                      TVersionCase{"BlankSuffix", "2.1.0.8 beta", "2.1.0.7", true},
                      TVersionCase{"BracketSuffix", "2.1.0.7[beta]", "2.1.0.7", false},
                      TVersionCase{"FifthNumberIgnored", "2.1.0.7.9", "2.1.0.7", false},
                      TVersionCase{"NegativeNumber", "2.-1", "2.0", false},
                      TVersionCase{"EmptyIsZero", "", "0.0.0.0", false},
                      TVersionCase{"AnythingOverEmpty", "0.0.0.1", "", true},
                      TVersionCase{"SignedComparison", "1", "-1", true}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

struct TParseCase {
    const char* FText;
    TVersionNumbers FNumbers;
};

void PrintTo(const TParseCase& ACase, std::ostream* AOut) {
    *AOut << '"' << ACase.FText << '"';
}

class ParseVersionTest : public ::testing::TestWithParam<TParseCase> {};

TEST_P(ParseVersionTest, TakesTheLeadingDigitsOfTheFirstFourItems) {
    EXPECT_EQ(parseVersion(QString::fromUtf8(GetParam().FText)), GetParam().FNumbers);
}

// Each item gives its leading digits with an optional sign, so 2.1a.3 gives 2, 1, 3 and x gives 0.
// A dot at either end does not split, so .5 is one item with no leading digits and gives all
// zeros. 99999999999 comes out as 999999999. The minimum int is spelled -2147483647 - 1 because
// the literal 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseVersionTest,
    ::testing::Values(TParseCase{"2.1.0.7", {2, 1, 0, 7}}, TParseCase{"2.1.0.7 beta", {2, 1, 0, 7}},
                      TParseCase{"2.1.0.7 [beta]", {2, 1, 0, 7}},
                      TParseCase{"2.1.0.7[beta]", {2, 1, 0, 7}}, TParseCase{"2.1a.3", {2, 1, 3, 0}},
                      TParseCase{"1..2", {1, 0, 2, 0}}, TParseCase{"+3.-4", {3, -4, 0, 0}},
                      TParseCase{"x.5", {0, 5, 0, 0}}, TParseCase{".5", {0, 0, 0, 0}},
                      TParseCase{"5.", {5, 0, 0, 0}}, TParseCase{"1.2.3.4.5", {1, 2, 3, 4}},
                      TParseCase{"99999999999.1", {999999999, 1, 0, 0}},
                      TParseCase{"-2147483648", {-2147483647 - 1, 0, 0, 0}},
                      TParseCase{"", {0, 0, 0, 0}}));

struct TSplitCase {
    const char* FText;
    QStringList FItems;
};

void PrintTo(const TSplitCase& ACase, std::ostream* AOut) {
    *AOut << '"' << ACase.FText << '"';
}

class SplitStringTest : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitStringTest, SplitsBetweenTheFirstAndLastCharacters) {
    const TParsedString parsed = splitString(QString::fromUtf8(GetParam().FText), QLatin1Char('.'));
    EXPECT_EQ(parsed.FItems, GetParam().FItems);
    EXPECT_EQ(parsed.FCount, GetParam().FItems.size());
}

// Only separators strictly between the first and last characters split. So ... splits once, at its
// middle dot, into . and ., while .. has no inner dot and stays whole. The empty text still gives
// one empty item, and FCount equals the number of items in every case.
INSTANTIATE_TEST_SUITE_P(Texts, SplitStringTest,
                         ::testing::Values(TSplitCase{"2.1.0.7", {"2", "1", "0", "7"}},
                                           TSplitCase{"1..2", {"1", "", "2"}},
                                           TSplitCase{".1.2.", {".1", "2."}},
                                           TSplitCase{"a.", {"a."}}, TSplitCase{".", {"."}},
                                           TSplitCase{"..", {".."}}, TSplitCase{"...", {".", "."}},
                                           TSplitCase{"", {""}}, TSplitCase{"abc", {"abc"}}));

// Either a slash or a backslash counts as an ending separator, and an empty path stays empty
// instead of becoming a root.
TEST(IncludeBackslashTest, AppendsASeparatorUnlessOneEndsTheFolder) {
    EXPECT_EQ(includeBackslash(QStringLiteral("/var/cache/pacotes")),
              QStringLiteral("/var/cache/pacotes/"));
    EXPECT_EQ(includeBackslash(QStringLiteral("/var/cache/pacotes/")),
              QStringLiteral("/var/cache/pacotes/"));
    EXPECT_EQ(includeBackslash(QStringLiteral("c:\\tessaran\\_pacotes\\")),
              QStringLiteral("c:\\tessaran\\_pacotes\\"));
    EXPECT_EQ(includeBackslash(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(includeBackslash(QString()), QString());
}

TEST(TimeConversionTest, TruncatesTowardZero) {
    EXPECT_EQ(daysToSeconds(1.0), 86400);
    EXPECT_EQ(daysToSeconds(0.5), 43200);
    // 1.5 / 86400 days is 1.5 seconds, which truncates to 1, and the negative case gives -1 rather
    // than -2.
    EXPECT_EQ(daysToSeconds(1.5 / 86400), 1);
    EXPECT_EQ(daysToSeconds(-1.5 / 86400), -1);
    EXPECT_EQ(daysToSeconds(0), 0);
    EXPECT_DOUBLE_EQ(secondsToDays(43200), 0.5);
    EXPECT_DOUBLE_EQ(secondsToDays(-86400), -1.0);
}

TEST(LastErrorMessageTest, IsTheTextOfErrno) {
    // errno is set directly, with no failing call; the expected text is the C library's message in
    // the default locale.
    errno = ENOENT;
    EXPECT_EQ(lastErrorMessage(), QStringLiteral("No such file or directory"));
}

// A relative XDG_CACHE_HOME is ignored, as the XDG base directory rules require, and the cache
// falls back to HOME/.cache; an absolute one replaces that.
TEST(DefaultPackagesDirTest, FollowsTheCacheFolderOfTheUser) {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/ana"));
    EXPECT_EQ(defaultPackagesDir(environment),
              QStringLiteral("/home/ana/.cache/tessaran/_pacotes"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("relativo"));
    EXPECT_EQ(defaultPackagesDir(environment),
              QStringLiteral("/home/ana/.cache/tessaran/_pacotes"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("/srv/cache"));
    EXPECT_EQ(defaultPackagesDir(environment), QStringLiteral("/srv/cache/tessaran/_pacotes"));
}

} // namespace
