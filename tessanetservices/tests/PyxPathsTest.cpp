/*
 * Table-driven checks for two path helpers: pyxServiceNameFromPath takes the service name from a
 * request path, and pyxPathSegments splits a path on '/'. Each case is a pair of UTF-8 C strings
 * turned into QString, so a name such as "serviço" shows that non-ASCII characters pass through
 * unchanged.
 */
#include "PyxPaths.h"

#include <gtest/gtest.h>

namespace {

struct TNameCase {
    const char* FPath;
    const char* FName;
};

class ServiceNameFromPath : public ::testing::TestWithParam<TNameCase> {};

TEST_P(ServiceNameFromPath, CutsAtTheRuleOfThePath) {
    EXPECT_EQ(pyxServiceNameFromPath(QString::fromUtf8(GetParam().FPath)),
              QString::fromUtf8(GetParam().FName));
}

// One leading '/' is dropped, then the name ends at the first '/', else at the first '?' or '#',
// but never at the first remaining position. For example, "/?#" loses its '/', keeps the '?' at
// position 0 and cuts at '#', giving "?". "x/y" has no leading '/' to drop and cuts to "x".
INSTANTIATE_TEST_SUITE_P(
    Paths, ServiceNameFromPath,
    ::testing::Values(TNameCase{"", ""}, TNameCase{"/", ""},
                      TNameCase{"/shutdown-service", "shutdown-service"},
                      TNameCase{"/shutdown-service/isShutdownTime", "shutdown-service"},
                      TNameCase{"/Shutdown-Service/isShutdownTime", "Shutdown-Service"},
                      // The leading "/" goes once; a "/" at the first position does not cut.
                      TNameCase{"//x", "/x"}, TNameCase{"//x/y", "/x/y"},
                      // "/" wins over "?"; "?" only cuts without a "/" past the first character.
                      TNameCase{"/a?b/c", "a?b"}, TNameCase{"/a?b", "a"}, TNameCase{"/?b", "?b"},
                      TNameCase{"/a#b", "a"}, TNameCase{"/a#b/c", "a#b"}, TNameCase{"/a?b#c", "a"},
                      TNameCase{"/#b", "#b"}, TNameCase{"/?#", "?"}, TNameCase{"x/y", "x"},
                      TNameCase{"/serviço/op", "serviço"}));

struct TSegmentsCase {
    const char* FPath;
    std::vector<const char*> FSegments;
};

class PathSegments : public ::testing::TestWithParam<TSegmentsCase> {};

// Builds the expected list from the case's C strings, so an empty vector compares equal to an
// empty QStringList.
TEST_P(PathSegments, SkipsBlankPiecesAndKeepsTheOthersAsTheyAre) {
    QStringList expected;
    for (const char* segment : GetParam().FSegments)
        expected.append(QString::fromUtf8(segment));
    EXPECT_EQ(pyxPathSegments(QString::fromUtf8(GetParam().FPath)), expected);
}

// Pieces that are empty or hold only a space, a tab or \x01 are dropped. A piece with other
// content keeps its surrounding spaces untouched, as " op " shows. "//svc" yields only "svc",
// because the empty piece before it is skipped too.
INSTANTIATE_TEST_SUITE_P(Paths, PathSegments,
                         ::testing::Values(TSegmentsCase{"", {}}, TSegmentsCase{"/", {}},
                                           TSegmentsCase{"/svc", {"svc"}},
                                           TSegmentsCase{"/svc/op", {"svc", "op"}},
                                           TSegmentsCase{"/svc/op/extra", {"svc", "op", "extra"}},
                                           TSegmentsCase{"/svc//op", {"svc", "op"}},
                                           TSegmentsCase{"/svc/op/", {"svc", "op"}},
                                           TSegmentsCase{"/svc/x", {"svc", "x"}},
                                           TSegmentsCase{"svc/op", {"svc", "op"}},
                                           TSegmentsCase{"/svc/ /op", {"svc", "op"}},
                                           TSegmentsCase{"/svc/\t\x01/op", {"svc", "op"}},
                                           TSegmentsCase{"/svc/ op ", {"svc", " op "}},
                                           TSegmentsCase{"//svc", {"svc"}}));

} // namespace
