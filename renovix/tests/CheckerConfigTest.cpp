/*
 * Checks how the update checker derives its starting values from the program folder and how
 * loadConfig reads the settings and versions files. It also checks that loadConfig completes,
 * rewrites and writes back the settings. Each test gets a temporary folder holding the program
 * folder Vendas. setup() points a checker at it and at a packages folder beside it. The tests
 * write raw INI bytes, then check the getters and the exact bytes written back.
 */
#include "Exception.h"
#include "RenovixTestSupport.h"
#include "TestFiles.h"
#include "TextEncoding.h"
#include "moxCheckUpdates.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A program folder named after the package, Vendas, with the checker built for it.
class CheckerConfigTest : public ::testing::Test {
protected:
    // Only the program folder exists; the packages folder is created by the tests that need it.
    CheckerConfigTest() { QDir(FDir.path()).mkpath(QStringLiteral("Vendas")); }

    QString folder() const { return FDir.filePath(QStringLiteral("Vendas")); }
    QString settingsPath() const { return folder() + QStringLiteral("/Renovix.ini"); }
    QString versionsPath() const { return folder() + QStringLiteral("/Vendas.versions.ini"); }

    TMoxUpdateCheckerSetup setup() const {
        TMoxUpdateCheckerSetup setup;
        setup.FProgramFolder = folder();
        setup.FPackagesDir = FDir.filePath(QStringLiteral("pacotes"));
        return setup;
    }

    QTemporaryDir FDir;
};

TEST_F(CheckerConfigTest, ConstructionValues) {
    // A trailing slash must not change the package name taken from the folder's last component.
    for (const QString& programFolder : {folder(), folder() + QStringLiteral("/")}) {
        TMoxUpdateCheckerSetup custom = setup();
        custom.FProgramFolder = programFolder;
        const TMoxUpdateChecker checker(custom);
        EXPECT_EQ(checker.packageName(), QStringLiteral("Vendas"));
        EXPECT_EQ(checker.descrInstall(), QStringLiteral("geral"));
        EXPECT_EQ(checker.codFranquia(), QStringLiteral("510"));
        EXPECT_EQ(checker.urlPackages(), QStringLiteral("http://pacotes.tessaran.example/mox/"));
        EXPECT_EQ(checker.urlListFiles(),
                  QStringLiteral("http://atualizacoes.tessaran.example:6034/checarVersao"));
        EXPECT_TRUE(checker.latestVersion().isEmpty());
        EXPECT_TRUE(checker.appVersion().isEmpty());
        EXPECT_TRUE(checker.appName().isEmpty());
        EXPECT_TRUE(checker.installerFileName().isEmpty());
        EXPECT_TRUE(checker.verifySignature());
        EXPECT_EQ(checker.downloadThread(), nullptr);
    }
    // A default setup points at the library's default packages folder.
    EXPECT_EQ(TMoxUpdateCheckerSetup().FPackagesDir, defaultPackagesDir());
}

TEST_F(CheckerConfigTest, FirstLoadWritesTheFiveSettingsInOrder) {
    TMoxUpdateChecker checker(setup());
    checker.loadConfig(settingsPath());
    // The first load writes five keys in this order with CRLF endings. The versions file defaults
    // to the program folder plus the package name plus ".versions.ini".
    EXPECT_EQ(readBytes(settingsPath()),
              "[geral]\r\n"
              "urlPackages=http://pacotes.tessaran.example/mox/\r\n"
              "urlListFiles=http://atualizacoes.tessaran.example:6034/checarVersao\r\n"
              "packageName=Vendas\r\n"
              "iniVersionsFilename=" +
                  versionsPath().toUtf8() +
                  "\r\n"
                  "packagesDir=" +
                  FDir.filePath(QStringLiteral("pacotes")).toUtf8() + "\r\n");
    // Without a versions file the construction values stay.
    EXPECT_TRUE(checker.appVersion().isEmpty());
    EXPECT_TRUE(checker.appName().isEmpty());
    EXPECT_EQ(checker.codFranquia(), QStringLiteral("510"));
    EXPECT_EQ(checker.descrInstall(), QStringLiteral("geral"));
    EXPECT_FALSE(checker.isNewVersionAvailable());
}

struct TUrlCase {
    const char* FName;
    const char* FStored;
    const char* FLoaded;
};

// Makes Google Test print the case's name instead of raw bytes.
void PrintTo(const TUrlCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

class PackageUrlTest : public CheckerConfigTest, public ::testing::WithParamInterface<TUrlCase> {};

// The former host is replaced only in its exact lowercase form with the /mox/ path, and the result
// is written back. Another path, another host or capitals are kept as stored.
TEST_P(PackageUrlTest, OnlyTheFormerDefaultIsRewritten) {
    writeBytes(settingsPath(), QByteArray("[geral]\r\nurlPackages=") + GetParam().FStored + "\r\n");
    TMoxUpdateChecker checker(setup());
    checker.loadConfig(settingsPath());
    EXPECT_EQ(checker.urlPackages(), QString::fromUtf8(GetParam().FLoaded));
    EXPECT_TRUE(
        readBytes(settingsPath())
            .startsWith(QByteArray("[geral]\r\nurlPackages=") + GetParam().FLoaded + "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Stored, PackageUrlTest,
    ::testing::Values(TUrlCase{"FormerDefault", "http://downloads.tessaran.example/mox/",
                               "http://pacotes.tessaran.example/mox/"},
                      TUrlCase{"FormerWithOtherPath", "http://downloads.tessaran.example/outro/",
                               "http://downloads.tessaran.example/outro/"},
                      TUrlCase{"Other", "http://127.0.0.1:8080/mox/", "http://127.0.0.1:8080/mox/"},
                      TUrlCase{"FormerInCapitals", "HTTP://DOWNLOADS.TESSARAN.EXAMPLE/mox/",
                               "HTTP://DOWNLOADS.TESSARAN.EXAMPLE/mox/"}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

// Once the versions file exists its missing keys read as empty, replacing the construction values.
// appName falls back to the package name in capitals.
TEST_F(CheckerConfigTest, VersionsFileKeysDefaultToEmptyOnceTheFileExists) {
    writeBytes(versionsPath(), "[Vendas]\r\nappVersion=2.1.0.6\r\n");
    TMoxUpdateChecker checker(setup());
    checker.loadConfig(settingsPath());
    EXPECT_EQ(checker.appVersion(), QStringLiteral("2.1.0.6"));
    EXPECT_TRUE(checker.codFranquia().isEmpty());
    EXPECT_TRUE(checker.descrInstall().isEmpty());
    EXPECT_EQ(checker.appName(), QStringLiteral("VENDAS"));
}

TEST_F(CheckerConfigTest, VersionsFileOfThePackageNamedInTheSettings) {
    const QString versions = FDir.filePath(QStringLiteral("Compras.versions.ini"));
    // INI files are windows-1252.
    writeBytes(settingsPath(),
               TTextEncoding::toWindows1252(QStringLiteral("[geral]\r\npackageName=Compras-ção\r\n"
                                                           "iniVersionsFilename=") +
                                            versions + QStringLiteral("\r\n")));
    // The [Vendas] section is ignored because the settings name the package Compras-ção.
    writeBytes(versions, TTextEncoding::toWindows1252(
                             QStringLiteral("[Vendas]\r\nappVersion=9\r\n"
                                            "[COMPRAS-ÇÃO]\r\nappVersion=3.0\r\ncodFranquia=77\r\n"
                                            "descrInstall=Filial Sul\r\n")));
    TMoxUpdateChecker checker(setup());
    checker.loadConfig(settingsPath());
    EXPECT_EQ(checker.packageName(), QStringLiteral("Compras-ção"));
    EXPECT_EQ(checker.appVersion(), QStringLiteral("3.0"));
    EXPECT_EQ(checker.codFranquia(), QStringLiteral("77"));
    EXPECT_EQ(checker.descrInstall(), QStringLiteral("Filial Sul"));
    // Only a to z become capitals.
    EXPECT_EQ(checker.appName(), QStringLiteral("COMPRAS-çãO"));
}

// The default versions path is built from the package name read in this same load and then written
// back to the settings.
TEST_F(CheckerConfigTest, DefaultVersionsFileFollowsThePackageNameJustRead) {
    writeBytes(settingsPath(), "[geral]\r\npackageName=Compras\r\n");
    writeBytes(folder() + QStringLiteral("/Compras.versions.ini"),
               "[Compras]\r\nappVersion=1.2\r\nappName=Loja\r\n");
    TMoxUpdateChecker checker(setup());
    checker.loadConfig(settingsPath());
    EXPECT_EQ(checker.appVersion(), QStringLiteral("1.2"));
    EXPECT_EQ(checker.appName(), QStringLiteral("Loja"));
    EXPECT_TRUE(
        readBytes(settingsPath())
            .contains("iniVersionsFilename=" + folder().toUtf8() + "/Compras.versions.ini"));
}

// The last download recorded in the settings, still on disk and newer than the installed version.
TEST_F(CheckerConfigTest, RecordedInstallerIsAvailableWhateverTheFolderEnding) {
    const QString packages = FDir.filePath(QStringLiteral("pacotes"));
    QDir().mkpath(packages);
    writeBytes(packages + QStringLiteral("/Vendas-update-2.1.0.7.exe"), "MZ");
    writeBytes(versionsPath(), "[Vendas]\r\nappVersion=2.1.0.6\r\n");
    // The same recorded installer must resolve to one path whether packagesDir ends in a slash or
    // not.
    for (const QString& packagesDir : {packages, packages + QStringLiteral("/")}) {
        writeBytes(settingsPath(), "[geral]\r\npackagesDir=" + packagesDir.toUtf8() +
                                       "\r\nultimoDownload=Vendas-update-2.1.0.7.exe\r\n"
                                       "versaoUltimoDownload=2.1.0.7\r\n");
        TMoxUpdateChecker checker(setup());
        checker.loadConfig(settingsPath());
        EXPECT_EQ(checker.installerPath(), packages + QStringLiteral("/Vendas-update-2.1.0.7.exe"));
        EXPECT_EQ(checker.latestVersion(), QStringLiteral("2.1.0.7"));
        EXPECT_TRUE(checker.isNewVersionAvailable());
        EXPECT_TRUE(checker.isInstallerAvailable());
    }
    // Once the file is gone the installer is no longer available, although the settings still
    // record it.
    QFile::remove(packages + QStringLiteral("/Vendas-update-2.1.0.7.exe"));
    TMoxUpdateChecker checker(setup());
    checker.loadConfig(settingsPath());
    EXPECT_FALSE(checker.isInstallerAvailable());
}

TEST_F(CheckerConfigTest, OnlyZeroTurnsTheSignatureCheckOff) {
    // Only "0" disables the check; empty text or any other value keeps it on. The key is read
    // regardless.
    for (const auto& [value, on] : {std::pair{"0", false}, std::pair{"1", true},
                                    std::pair{"", true}, std::pair{"nao", true}}) {
        writeBytes(settingsPath(), QByteArray("[geral]\r\nverificarAssinatura=") + value +
                                       "\r\nchavePublica=RWQchave\r\n");
        TMoxUpdateChecker checker(setup());
        checker.loadConfig(settingsPath());
        EXPECT_EQ(checker.verifySignature(), on) << value;
        EXPECT_EQ(checker.publicKey(), QStringLiteral("RWQchave"));
    }
}

TEST_F(CheckerConfigTest, KeyOfTheBuildUnlessTheSettingsGiveOne) {
    TMoxUpdateCheckerSetup custom = setup();
    custom.FPublicKey = QStringLiteral("RWQdaconstrucao");
    TMoxUpdateChecker checker(custom);
    checker.loadConfig(settingsPath());
    EXPECT_EQ(checker.publicKey(), QStringLiteral("RWQdaconstrucao"));
    // The build's key is used but is not written into the settings.
    EXPECT_FALSE(readBytes(settingsPath()).contains("chavePublica"));
}

TEST_F(CheckerConfigTest, UnwritableSettingsFileFailsTheLoadNamingIt) {
    // A plain file stands where the settings' folder should be, so the settings file cannot be
    // created.
    writeBytes(FDir.filePath(QStringLiteral("arquivo")), "não é uma pasta");
    const QString settings = FDir.filePath(QStringLiteral("arquivo/Renovix.ini"));
    TMoxUpdateChecker checker(setup());
    try {
        checker.loadConfig(settings);
        // Reached only when loadConfig returns normally instead of throwing.
        ADD_FAILURE() << "the load went on";
    } catch (const Exception& error) {
        // The message must name the settings path that failed.
        EXPECT_TRUE(error.message().contains(settings)) << error.what();
    }
}

} // namespace
