/*
 * Tests the INI-backed configuration: the factory finds the file beside a given program, the port
 * is parsed and saved, and unknown kinds are refused. It also checks that a failed reload leaves
 * the last port in place and that the error message names the file.
 */
#include "Exception.h"
#include "FixturePrograms.h"
#include "TestFiles.h"
#include "server.classes.ConfigServer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ConfigServerTest : public ::testing::Test {
protected:
    QTemporaryDir FDir;
    // The "none" fixture is a bare shell script; only its path matters. The INI is looked for
    // beside it, with the program's base name and an .ini extension.
    QString FProgram =
        placeFixtureProgram(QStringLiteral("none"), FDir.path(), QStringLiteral("Norvasign.exe"));
    QString FIni = FDir.filePath(QStringLiteral("Norvasign.ini"));

    std::shared_ptr<IConfigServer> load() {
        return TConfigServerFactory::factory(EConfigServer::csINIFile, FProgram);
    }
};

TEST_F(ConfigServerTest, FactoryLoadsThePortFromTheFileBesideTheProgram) {
    // Lower-case section and key names, blanks around '=' and a hexadecimal value are all
    // accepted: 0x1F90 is read as 8080.
    writeBytes(FIni, "[configuracao]\r\nporta = 0x1F90\r\n");
    EXPECT_EQ(load()->getPort(), 8080);
}

TEST_F(ConfigServerTest, MissingFileNamesItsFullPath) {
    try {
        load();
        FAIL() << "no error";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("[Configuração do Servidor] O Arquivo de configuração \"") + FIni +
                      QStringLiteral("\" não foi encontrado!"));
    }
}

TEST_F(ConfigServerTest, ReloadAfterRemovalRaisesAndKeepsThePort) {
    writeBytes(FIni, "[CONFIGURACAO]\r\nPORTA=211\r\n");
    const auto config = load();
    QFile::remove(FIni);
    // A reload of a removed file raises, but the object keeps the port from the previous load.
    EXPECT_THROW(config->LoadConfiguration(), Exception);
    EXPECT_EQ(config->getPort(), 211);
}

TEST_F(ConfigServerTest, SaveWritesThePortAndKeepsTheRest) {
    // Saving replaces only the PORTA value. Other sections, other keys, their order and the CRLF
    // line ends come back byte for byte.
    writeBytes(FIni, "[OUTRA]\r\nX=1\r\n[CONFIGURACAO]\r\nPORTA=211\r\nY=2\r\n");
    const auto config = load();
    config->setPort(5000);
    config->SaveConfiguration();
    EXPECT_EQ(readBytes(FIni),
              QByteArray("[OUTRA]\r\nX=1\r\n[CONFIGURACAO]\r\nPORTA=5000\r\nY=2\r\n"));
}

TEST_F(ConfigServerTest, SaveCreatesAMissingFile) {
    // Built directly on a path with no file. Saving creates the file with just the section and the
    // port.
    TConfigServerINI config(FIni);
    config.setPort(5000);
    config.SaveConfiguration();
    EXPECT_EQ(readBytes(FIni), QByteArray("[CONFIGURACAO]\r\nPORTA=5000\r\n"));
}

TEST_F(ConfigServerTest, UnknownKindIsRefused) {
    try {
        // 7 is forced into the enum as a kind the factory has no branch for.
        TConfigServerFactory::factory(static_cast<EConfigServer>(7), FProgram);
        FAIL() << "no error";
    } catch (const Exception& error) {
        EXPECT_EQ(
            error.message(),
            QStringLiteral("[Configuração do Servidor] Tipo de configuração não implementada."));
    }
}

TEST(ConfigServerNameTest, RunningProgramReadsItsSiblingIni) {
    // The default constructor takes the running executable's path, so here the name comes from the
    // test program.
    EXPECT_TRUE(
        TConfigServerINI().fileName().endsWith(QStringLiteral("/norvasign_foundation_tests.ini")));
}

} // namespace
