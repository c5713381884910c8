#pragma once

#include "RemoteServer.h"

// The server container: the remote-method server, its TCP transport and its one
// server class, created once at start and living until the program ends.
class TSC final {
public:
    TSC();
    TSC(const TSC&) = delete;
    TSC& operator=(const TSC&) = delete;

    // Declared first, so that it outlives the transport and the class that register with it.
    TRemoteServer dsSvr;
    TTCPServerTransport dsTCP{dsSvr};
    TServerClass DSServerClass1{dsSvr};

    // Provides the class served to every session: TSMSignService.
    static TServerClassDef DSServerClass1GetClass();
};
