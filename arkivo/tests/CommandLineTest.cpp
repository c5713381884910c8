/*
 * Checks TCommandLine::parse and the program's fixed texts. A job is a lowercase /backup or
 * /extract switch followed by a source and a destination; arguments past those are ignored, and
 * any other shape gives an empty result.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

TEST(CommandLine, TakesBackupAndExtractWithTwoPaths) {
    const auto backup = TCommandLine::parse({"/backup", "dados", "copia/b.zip", "extra"});
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->FOperation, TOperation::opBackup);
    EXPECT_EQ(backup->FOrigem, "dados");
    EXPECT_EQ(backup->FDestino, "copia/b.zip");
    const auto extract = TCommandLine::parse({"/extract", "b.zip", "saida"});
    ASSERT_TRUE(extract);
    EXPECT_EQ(extract->FOperation, TOperation::opExtract);
}

TEST(CommandLine, RejectsWhatIsNotExactlyAJob) {
    for (const QStringList& arguments :
         {QStringList{}, QStringList{"/backup", "dados"}, QStringList{"/BACKUP", "a", "b.zip"},
          QStringList{"backup", "a", "b.zip"}, QStringList{"/Extract", "b.zip", "c"}}) {
        // The cases are: no arguments, a missing path, an uppercase switch, a switch without its
        // slash, and a mixed-case switch.
        EXPECT_FALSE(TCommandLine::parse(arguments)) << arguments.join(' ').toStdString();
    }
}

TEST(CommandLine, UsageAndErrorTexts) {
    EXPECT_EQ(usageMessage().toUtf8(),
              QByteArray("Uso: arkivo.exe /backup <dirOrigem> <zipDestino>\r\n"
                         "     arkivo.exe /extract <arqOrigem> <dirDestino>"));
    EXPECT_EQ(programTitle(), "arkivo");
    // errorBoxText adds a final full stop only when the text lacks one.
    EXPECT_EQ(errorBoxText("Falhou"), "Falhou.");
    EXPECT_EQ(errorBoxText("Falhou."), "Falhou.");
}
