#pragma once

#include "CommandLine.h"

#include <QString>

#include <string>

// How a job names what it left out: one line per entry on standard error, and a
// closing count. Names are shown as stored, control characters and bytes that
// are not UTF-8 written as \xNN so that each stays on one line.
QString displayName(const std::string& AName);
QString skipLine(TOperation AOperation, const QString& AName, const QString& AReason);
QString skipSummary(TOperation AOperation, int ACount);
// The reason for a failed system call on one entry, in the program's words.
QString skipReason(int AErrno);
