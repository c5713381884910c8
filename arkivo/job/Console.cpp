#include "Console.h"

#include "Backup.h"
#include "ErrorReport.h"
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
        writeErrorBox(QString(), usageMessage(), AErrors);
        return ecFailed;
    }
    TJobContext context({});
    try {
        runArchiveJob(*line, context);
    } catch (const std::exception& AError) {
        writeErrorBox(programTitle(), errorBoxText(exceptionMessage(AError)), AErrors);
        return ecFailed;
    }
    return ecDone;
}
