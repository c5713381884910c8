#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // CTest would show a binary whose tests were all skipped as passed.
    const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
    if (result == 0 && tests.skipped_test_count() > 0 && tests.successful_test_count() == 0) {
        return SUITE_SKIP_RETURN_CODE;
    }
    return result;
}
