#pragma once

#include "CommandLine.h"
#include "Job.h"
#include "SignalWatch.h"

#include <QStringList>

#include <cstdio>
#include <functional>

// Runs the command line's job; throws Exception when it fails.
void runArchiveJob(const TCommandLine& ALine, TJobContext& AContext);

// Writes each entry the job leaves out to AErrors, one line each.
std::function<void(const QString&, const QString&)> skipWriter(TOperation AOperation,
                                                               std::FILE* AErrors);
// The closing count line, when anything was left out.
void writeSkipSummary(TOperation AOperation, int ACount, std::FILE* AErrors);

// The program without a window: the same job and exit codes, and what the
// window would show in a box written to AErrors instead.
// A signal watched by ASignals stops the job as a cancel does (exit code 1).
int runHeadless(const QStringList& AArguments, std::FILE* AErrors,
                const TSignalWatch* ASignals = nullptr);
