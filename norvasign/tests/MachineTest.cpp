/*
 * Checks the machine helper: the host name and IPv4 address it reports, and the version fields it
 * reads from fixture programs with a full version block, no block, a missing file, or a block in
 * another language only.
 */
#include "FixturePrograms.h"
#include "Server.utils.Machine.h"

#include <QHostAddress>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(MachineTest, GetIPGivesHostNameAndAnIPv4AddressOrNothing) {
    QString machine;
    const QString ip = TMachineUtils::getIP(machine);
    char name[256] = {};
    // One byte is kept back and the array is zero-filled, so the name stays terminated even if it
    // is truncated.
    gethostname(name, sizeof name - 1);
    EXPECT_EQ(machine, QString::fromLocal8Bit(name));
    // An empty IP is allowed, for hosts with no IPv4 address; any non-empty answer must parse as
    // IPv4.
    if (!ip.isEmpty()) {
        EXPECT_EQ(QHostAddress(ip).protocol(), QAbstractSocket::IPv4Protocol) << ip.toStdString();
    }
}

TEST(MachineTest, NorvasignBlockHasItsEightKeys) {
    QTemporaryDir dir;
    const auto info = TMachineUtils::GetVersionInfoEx(
        placeFixtureProgram(QStringLiteral("norvasign"), dir.path(), QStringLiteral("Norvasign")));
    // The fixture's block fills the seven fields checked as non-empty.
    EXPECT_EQ(info.ProductName, QStringLiteral("Norvasign"));
    EXPECT_EQ(info.CompanyName, QStringLiteral("Tessa Sistemas"));
    EXPECT_FALSE(info.FileVersion.isEmpty());
    EXPECT_FALSE(info.LegalCopyright.isEmpty());
    EXPECT_FALSE(info.FileDescription.isEmpty());
    EXPECT_FALSE(info.InternalName.isEmpty());
    EXPECT_FALSE(info.ProductVersion.isEmpty());
    // Not in the block, or ("OriginalFilename") spelled otherwise than the key asked for.
    EXPECT_TRUE(info.LegalTradeMarks.isEmpty());
    EXPECT_TRUE(info.OriginalFileName.isEmpty());
    EXPECT_TRUE(info.Comments.isEmpty());
    EXPECT_TRUE(info.Application.isEmpty());
}

TEST(MachineTest, FileWithoutBlockGivesOnlyTheComment) {
    QTemporaryDir dir;
    const auto info = TMachineUtils::GetVersionInfoEx(
        placeFixtureProgram(QStringLiteral("none"), dir.path(), QStringLiteral("Prog")));
    // A program without a block and a path that does not exist give the same comment text, with
    // product and company empty.
    EXPECT_EQ(info.Comments,
              QStringLiteral("Nenhuma informação encontrada sobre o Sistema Operacional."));
    EXPECT_TRUE(info.ProductName.isEmpty());
    EXPECT_TRUE(info.CompanyName.isEmpty());
    const auto missing = TMachineUtils::GetVersionInfoEx(dir.filePath(QStringLiteral("missing")));
    EXPECT_EQ(missing.Comments, info.Comments);
}

TEST(MachineTest, BlockWithAnotherLanguageOnlyGivesEverythingEmpty) {
    QTemporaryDir dir;
    const auto info = TMachineUtils::GetVersionInfoEx(
        placeFixtureProgram(QStringLiteral("foreign"), dir.path(), QStringLiteral("Prog")));
    // Unlike a missing block, a block in another language leaves even Comments empty.
    for (const QString* field : {&info.CompanyName, &info.ProductName, &info.Comments,
                                 &info.FileVersion, &info.Application}) {
        EXPECT_TRUE(field->isEmpty());
    }
}

} // namespace
