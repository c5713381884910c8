/*
 * Tests small system-facing helpers. hasDisplay reads Qt platform and display variables from a
 * given environment. TSystemError carries an errno code and a path-prefixed message. writeErrorBox
 * writes to a stream, and quietly swallows exceptions. TSiblingFile writes beside a target and
 * replaces it only on commit.
 */
#include "Display.h"
#include "ErrorReport.h"
#include "SiblingFile.h"
#include "SystemError.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace {

struct TDisplayCase {
    const char* FName;
    const char* FPlatform; // nullptr: QT_QPA_PLATFORM unset
    const char* FDisplay;
    const char* FWayland;
    bool FExpected;
};

class DisplayTest : public testing::TestWithParam<TDisplayCase> {};

TEST_P(DisplayTest, FollowsTheChosenPlatform) {
    const TDisplayCase& row = GetParam();
    // Starts empty rather than from the process environment, so hasDisplay sees only the row's
    // variables.
    QProcessEnvironment environment;
    if (row.FPlatform != nullptr) {
        environment.insert("QT_QPA_PLATFORM", row.FPlatform);
    }
    if (row.FDisplay != nullptr) {
        environment.insert("DISPLAY", row.FDisplay);
    }
    if (row.FWayland != nullptr) {
        environment.insert("WAYLAND_DISPLAY", row.FWayland);
    }
    EXPECT_EQ(hasDisplay(environment), row.FExpected);
}

// With no platform, a non-empty DISPLAY or WAYLAND_DISPLAY suffices; xcb needs DISPLAY; offscreen
// and minimal need none, with arguments after the colon ignored; a semicolon list passes when any
// entry would; a blank platform behaves as unset.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayTest,
    testing::Values(TDisplayCase{"Nothing", nullptr, nullptr, nullptr, false},
                    TDisplayCase{"X11", nullptr, ":0", nullptr, true},
                    TDisplayCase{"Wayland", nullptr, nullptr, "wayland-0", true},
                    TDisplayCase{"EmptyDisplay", nullptr, "", nullptr, false},
                    TDisplayCase{"XcbWithoutDisplay", "xcb", nullptr, nullptr, false},
                    TDisplayCase{"XcbOnWaylandOnly", "xcb", nullptr, "wayland-0", false},
                    TDisplayCase{"XcbWithDisplay", "xcb", ":1", nullptr, true},
                    TDisplayCase{"WaylandEglWithout", "wayland-egl", ":0", nullptr, false},
                    TDisplayCase{"Offscreen", "offscreen", nullptr, nullptr, true},
                    TDisplayCase{"MinimalWithArgs", "minimal:enable_fonts", nullptr, nullptr, true},
                    TDisplayCase{"FallbackList", "wayland;xcb", ":0", nullptr, true},
                    TDisplayCase{"FallbackListNone", "wayland;xcb", nullptr, nullptr, false},
                    TDisplayCase{"BlankPlatform", " ", ":0", nullptr, true}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

TEST(SystemErrorTest, CarriesCodeAndContext) {
    const TSystemError error(ENOSPC, QStringLiteral("/tmp/x"));
    EXPECT_EQ(error.code(), ENOSPC);
    // The context, a colon and a space, then the system text; without context, the text alone.
    EXPECT_EQ(error.message(), QStringLiteral("/tmp/x: ") + systemErrorText(ENOSPC));
    EXPECT_FALSE(systemErrorText(ENOSPC).isEmpty());
    EXPECT_EQ(TSystemError(EACCES).message(), systemErrorText(EACCES));
}

TEST(ErrorReportTest, WritesLinesAndSwallowsErrors) {
    std::FILE* out = std::tmpfile();
    // Expected output: the name prefix, the lone CR written as a line break, and a final newline
    // added.
    writeErrorBox(QStringLiteral("arkivo"), QStringLiteral("[Tag] Falhou.\rmotivo"), out);
    std::rewind(out);
    char buffer[128] = {};
    const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, got), "arkivo: [Tag] Falhou.\nmotivo\n");
    bool ran = false;
    // quietly must run the callable and let its exception go no further, or the test would stop
    // here.
    quietly([&ran] {
        ran = true;
        throw std::runtime_error("quiet");
    });
    EXPECT_TRUE(ran);
}

TEST(SiblingFileTest, CommitReplacesTheTargetKeepingItsMode) {
    QTemporaryDir folder;
    const QString target = folder.filePath("dados.zip");
    writeBytes(target, "old");
    ::chmod(QFile::encodeName(target).constData(), 0640);
    {
        TSiblingFile file(QFile::encodeName(target).toStdString(), "arkivo");
        // Two entries: the target and the sibling temporary made at construction, counted with
        // Hidden in case its name starts with a dot.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        file.write("new contents");
        EXPECT_EQ(readBytes(target), "old") << "the target stays until the commit";
        file.commit();
    }
    EXPECT_EQ(readBytes(target), "new contents");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    // The committed file keeps the old target's 0640 mode bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // After commit the temporary is gone, leaving only the target.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(SiblingFileTest, WithoutCommitNothingChanges) {
    QTemporaryDir folder;
    const QString target = folder.filePath("novo.txt");
    {
        TSiblingFile file(QFile::encodeName(target).toStdString());
        file.write("partial");
    }
    // Destroyed without commit: the temporary is removed and no target appears.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    try {
        // The temporary is created in the constructor, so a missing folder throws there with
        // ENOENT and a message starting with the path.
        TSiblingFile file("/nonexistent-folder/x.txt");
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const TSystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_TRUE(error.message().startsWith("/nonexistent-folder/x.txt: "));
    }
}

} // namespace
