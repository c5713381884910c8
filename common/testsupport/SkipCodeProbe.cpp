// Tests for the exit code of the shared test main, chosen with --gtest_filter.
#include <gtest/gtest.h>

TEST(Skipped, First) {
    GTEST_SKIP() << "on purpose";
}

TEST(Skipped, Second) {
    GTEST_SKIP() << "on purpose";
}

TEST(Passed, Only) {
    SUCCEED();
}

TEST(Failed, Only) {
    FAIL() << "on purpose";
}
