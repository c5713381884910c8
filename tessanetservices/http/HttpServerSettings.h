#pragma once

#include "HttpLimits.h"
#include "HttpListener.h"

#include <QString>

#include <chrono>
#include <utility>
#include <vector>

struct TPyxHttpServerSettings {
    // 0 lets the system choose.
    int FPort = 0;
    TPyxListenScope FScope = TPyxListenScope::lsEveryAddress;
    std::chrono::milliseconds FRequestTimeout = cRequestTimeout;
    int FMaxConnections = cMaxConnections;
    std::chrono::milliseconds FStopGrace = cStopGrace;
    // Header fields of the replies the server makes itself (400, 413, 431, 503).
    std::vector<std::pair<QString, QString>> FOwnReplyHeaders;
};
