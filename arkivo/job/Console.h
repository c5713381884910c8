#pragma once

#include "CommandLine.h"
#include "Job.h"

#include <QStringList>

#include <cstdio>

// Runs the command line's job; throws Exception when it fails.
void runArchiveJob(const TCommandLine& ALine, TJobContext& AContext);

// The program without a window: the same job and exit codes, and what the
// window would show in a box written to AErrors instead.
int runHeadless(const QStringList& AArguments, std::FILE* AErrors);
