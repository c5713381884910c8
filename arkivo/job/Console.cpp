#include "Console.h"

#include "Backup.h"
#include "Extract.h"

void runArchiveJob(const TCommandLine& ALine, TJobContext& AContext) {
    if (ALine.FOperation == TOperation::opBackup) {
        TBackup(ALine.FOrigem, ALine.FDestino, AContext).run();
    } else {
        TExtract(ALine.FOrigem, ALine.FDestino, AContext).run();
    }
}

int runHeadless(const QStringList& AArguments, std::FILE* AErrors) {
    const auto line = TCommandLine::parse(AArguments);
    if (!line) {
        std::fprintf(AErrors, "%s\n", usageMessage().toUtf8().constData());
        return ecFailed;
    }
    TJobContext context({});
    try {
        runArchiveJob(*line, context);
    } catch (const std::exception& AError) {
        std::fprintf(AErrors, "%s: %s\n", programTitle().toUtf8().constData(),
                     errorBoxText(exceptionMessage(AError)).toUtf8().constData());
        return ecFailed;
    }
    return ecDone;
}
