/*
 * Runs one job, backup or extract, with or without a window. runHeadless parses the arguments,
 * reports each skipped entry to AErrors through skipWriter, and returns the same exit codes as the
 * window.
 */
#include "Console.h"

#include "Backup.h"
#include "ErrorReport.h"
#include "Extract.h"
#include "Skips.h"

void runArchiveJob(const TCommandLine& ALine, TJobContext& AContext) {
    if (ALine.FOperation == TOperation::opBackup) {
        TBackup(ALine.FOrigem, ALine.FDestino, AContext).run();
    } else {
        TExtract(ALine.FOrigem, ALine.FDestino, AContext).run();
    }
}

std::function<void(const QString&, const QString&)> skipWriter(TOperation AOperation,
                                                               std::FILE* AErrors) {
    // Each line is flushed at once, so skips show up while the job is still running.
    return [AOperation, AErrors](const QString& AName, const QString& AReason) {
        std::fprintf(AErrors, "%s\n", skipLine(AOperation, AName, AReason).toUtf8().constData());
        std::fflush(AErrors);
    };
}

void writeSkipSummary(TOperation AOperation, int ACount, std::FILE* AErrors) {
    if (ACount > 0) {
        std::fprintf(AErrors, "arkivo: %s\n", skipSummary(AOperation, ACount).toUtf8().constData());
        std::fflush(AErrors);
    }
}

int runHeadless(const QStringList& AArguments, std::FILE* AErrors, const TSignalWatch* ASignals) {
    const auto line = TCommandLine::parse(AArguments);
    if (!line) {
        writeErrorBox(QString(), usageMessage(), AErrors);
        return ecFailed;
    }
    // No item or total progress callbacks are given without a window.
    TJobContext context({{}, {}, skipWriter(line->FOperation, AErrors)});
    if (ASignals != nullptr) {
        // The job's interrupt check polls the signal watch, so a received signal stops the job as
        // a cancel does.
        context.setInterruptCheck([ASignals] { return ASignals->received(); });
    }
    try {
        runArchiveJob(*line, context);
    } catch (const std::exception& AError) {
        writeErrorBox(programTitle(), errorBoxText(exceptionMessage(AError)), AErrors);
        return ecFailed;
    }
    writeSkipSummary(line->FOperation, context.skipped(), AErrors);
    return ecDone;
}
