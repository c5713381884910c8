/*
 * Tests TVersionBlock. read finds the block embedded in the test binary and looks values up by
 * exact key. Plain files, missing files, a truncated program and loose bytes give no block.
 */
#include "VersionBlock.h"
#include "ProgramPath.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(VersionBlockTest, ReadsTheBlockEmbeddedInAProgramFile) {
    const auto block = TVersionBlock::read(TProgramPath::filePath());
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->value(QStringLiteral("StringFileInfo\\040904E4\\ProductName")),
              QStringLiteral("Test Product"));
    // Quotes and backslashes come back as literal characters, not escaped.
    EXPECT_EQ(block->value(QStringLiteral("StringFileInfo\\040904E4\\Comments")),
              QStringLiteral("with \"quotes\" and \\ backslash"));
    // Keys match exactly: another table or another spelling is not there.
    EXPECT_FALSE(block->value(QStringLiteral("StringFileInfo\\041604E4\\ProductName")));
    EXPECT_FALSE(block->value(QStringLiteral("StringFileInfo\\040904E4\\productname")));
}

TEST(VersionBlockTest, FilesWithoutBlockGiveNothing) {
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("text"));
    // Starts with the block tag but is no program file, so a leading tag alone is not enough.
    writeBytes(text, "VERINFO1 is not an ELF file");
    EXPECT_FALSE(TVersionBlock::read(text));
    EXPECT_FALSE(TVersionBlock::read(dir.filePath(QStringLiteral("missing"))));
    const QString truncated = dir.filePath(QStringLiteral("truncated"));
    // The first 200 bytes of the real binary: a cut-off program must give no block.
    writeBytes(truncated, readBytes(TProgramPath::filePath()).left(200));
    EXPECT_FALSE(TVersionBlock::read(truncated));
    EXPECT_FALSE(TVersionBlock::parse("garbage"));
}

} // namespace
