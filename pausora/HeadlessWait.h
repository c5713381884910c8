#pragma once

#include "WaitProcs.h"

#include <cstdio>

// The wait without a window, for update scripts: the same ticks on the running
// QCoreApplication, one line on AOut per change in the window's words, errors on
// standard error. SIGINT and SIGTERM act as "Fechar". The caller blocks both signals
// before any thread exists.
class THeadlessWait final {
public:
    // Runs the event loop until the wait ends; its exit code.
    static int run(TWaitProcsSettings ASettings = {}, std::FILE* AOut = stdout);
    // Blocks SIGINT and SIGTERM in the calling thread (inherited by new threads).
    static void blockStopSignals();
};
