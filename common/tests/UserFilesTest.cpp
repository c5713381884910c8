/*
 * Tests TUserFiles, which decides where configuration and state files live. When the program
 * folder is writable, both kinds stay beside the program. Otherwise config goes under
 * XDG_CONFIG_HOME or ~/.config and state under XDG_STATE_HOME or ~/.local/state, each in a
 * subfolder named for the program. The fixture builds an installed program folder in a temporary
 * root. It checks that a config request copies the shipped file only when the user has none, and
 * that state folders are made but left empty. forProgramFolder must take writability from the
 * folder's real permissions, checked without root privileges.
 */
#include "UserFiles.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using EKind = TUserFiles::EKind;

struct TFolderCase {
    const char* name;
    bool writable;
    EKind kind;
    const char* configHome; // nullptr: unset
    const char* stateHome;
    const char* expected;
};

class UserFolderTest : public ::testing::TestWithParam<TFolderCase> {};

TEST_P(UserFolderTest, PicksTheFolder) {
    const TFolderCase& row = GetParam();
    QProcessEnvironment environment;
    // HOME is fixed so the fallback paths in the rows are predictable.
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/ana"));
    if (row.configHome) {
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromUtf8(row.configHome));
    }
    if (row.stateHome) {
        environment.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromUtf8(row.stateHome));
    }
    const TUserFiles files(QStringLiteral("/usr/lib/norvasign"), row.writable,
                           QStringLiteral("norvasign"), environment);
    EXPECT_EQ(files.folder(row.kind), QString::fromUtf8(row.expected));
}

// Empty and relative XDG values are both ignored in favour of the HOME fallback, and a trailing
// slash does not produce a double slash.
INSTANTIATE_TEST_SUITE_P(
    Folders, UserFolderTest,
    ::testing::Values(
        TFolderCase{"besideConfig", true, EKind::ukConfig, "/x/cfg", "/x/st", "/usr/lib/norvasign"},
        TFolderCase{"besideState", true, EKind::ukState, "/x/cfg", "/x/st", "/usr/lib/norvasign"},
        TFolderCase{"configSet", false, EKind::ukConfig, "/x/cfg", "/x/st", "/x/cfg/norvasign"},
        TFolderCase{"stateSet", false, EKind::ukState, "/x/cfg", "/x/st", "/x/st/norvasign"},
        TFolderCase{"configUnset", false, EKind::ukConfig, nullptr, nullptr,
                    "/home/ana/.config/norvasign"},
        TFolderCase{"stateUnset", false, EKind::ukState, nullptr, nullptr,
                    "/home/ana/.local/state/norvasign"},
        TFolderCase{"emptyIsUnset", false, EKind::ukConfig, "", "", "/home/ana/.config/norvasign"},
        TFolderCase{"relativeIsIgnored", false, EKind::ukState, "cfg", "state",
                    "/home/ana/.local/state/norvasign"},
        TFolderCase{"trailingSlash", false, EKind::ukConfig, "/x/cfg/", nullptr,
                    "/x/cfg/norvasign"}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// An installed program: its folder holds the shipped configuration, the user's
// folders do not exist yet.
class UserFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FRoot.isValid());
        FProgramFolder = FRoot.filePath(QStringLiteral("usr/lib/norvasign"));
        QDir().mkpath(FProgramFolder);
        writeBytes(FProgramFolder + QStringLiteral("/Norvasign.ini"),
                   "[CONFIGURACAO]\r\nPORTA=8211\r\n");
        // A log ships in the program folder too, so the state test can show that state files are
        // not copied.
        writeBytes(FProgramFolder + QStringLiteral("/Norvasign.log"), "shipped by mistake");
        FEnvironment.insert(QStringLiteral("HOME"), FRoot.filePath(QStringLiteral("home")));
    }

    TUserFiles installed() const {
        // Writable passed as false, so the user folders are used whatever the folder's real
        // permissions.
        return TUserFiles(FProgramFolder, false, QStringLiteral("norvasign"), FEnvironment);
    }

    QTemporaryDir FRoot;
    QString FProgramFolder;
    QProcessEnvironment FEnvironment;
};

TEST_F(UserFilesTest, ConfigurationStartsAsACopyOfTheShippedOne) {
    // file() makes the folder and copies the shipped configuration as needed, besides returning
    // the path.
    const QString ini = installed().file(EKind::ukConfig, QStringLiteral("Norvasign.ini"));
    EXPECT_EQ(ini, FRoot.filePath(QStringLiteral("home/.config/norvasign/Norvasign.ini")));
    EXPECT_EQ(readBytes(ini), "[CONFIGURACAO]\r\nPORTA=8211\r\n");
    EXPECT_TRUE(QFileInfo(ini).isWritable());
    // XDG base folders are private to the user.
    EXPECT_EQ(QFileInfo(QFileInfo(ini).absolutePath()).permissions() & 0x0077, 0);

    // The user's own edits stay.
    writeBytes(ini, "[CONFIGURACAO]\r\nPORTA=9000\r\n");
    // Called again after the edit; the existing file must not be overwritten by the shipped copy.
    installed().file(EKind::ukConfig, QStringLiteral("Norvasign.ini"));
    EXPECT_EQ(readBytes(ini), "[CONFIGURACAO]\r\nPORTA=9000\r\n");
}

TEST_F(UserFilesTest, StateFolderIsMadeButNothingIsCopiedIntoIt) {
    const QString log = installed().file(EKind::ukState, QStringLiteral("Norvasign.log"));
    EXPECT_EQ(log, FRoot.filePath(QStringLiteral("home/.local/state/norvasign/Norvasign.log")));
    EXPECT_TRUE(QFileInfo(QFileInfo(log).absolutePath()).isDir());
    // Unlike configuration, the shipped Norvasign.log is not copied.
    EXPECT_FALSE(QFileInfo::exists(log));
}

TEST_F(UserFilesTest, WritableProgramFolderKeepsFilesBesideIt) {
    const TUserFiles files(FProgramFolder, true, QStringLiteral("norvasign"), FEnvironment);
    EXPECT_EQ(files.file(EKind::ukConfig, QStringLiteral("Norvasign.ini")),
              FProgramFolder + QStringLiteral("/Norvasign.ini"));
    // With a writable program folder, nothing is created under HOME.
    EXPECT_FALSE(QFileInfo::exists(FRoot.filePath(QStringLiteral("home"))));
}

TEST_F(UserFilesTest, WritabilityIsTheProgramFolderPermission) {
    // Run as the folder's owner, the folder is writable, so configuration stays beside the
    // program.
    EXPECT_EQ(TUserFiles::forProgramFolder(FProgramFolder, QStringLiteral("norvasign"))
                  .folder(EKind::ukConfig),
              FProgramFolder);

    // The tree is opened so another user can reach the folder, then the folder itself is limited
    // to read and enter for owner and others.
    openToEveryone(FRoot.path());
    QFile::setPermissions(FProgramFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString folder = FProgramFolder;
    // As root the check runs in a child as an unprivileged user, since root would find every
    // folder writable.
    EXPECT_TRUE(runUnprivileged([folder] {
        return TUserFiles::forProgramFolder(folder, QStringLiteral("norvasign"))
                   .folder(EKind::ukConfig) != folder;
    }));
}

} // namespace
