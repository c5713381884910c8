#pragma once

#include "server.controller.Server.h"

class TSC;

// Norvasign without a window: the controller starts the server as the window
// would, then it serves until SIGINT or SIGTERM and stops. The caller blocks
// both signals in every thread before the container's threads exist.
class THeadlessRun final {
public:
    // Exit code: 0 after a clean stop, 1 when the server could not start.
    static int run(TSC& AContainer, TServerControllerSetup ASetup = {});
    // Blocks SIGINT and SIGTERM in the calling thread (inherited by new threads).
    static void blockStopSignals();
};
