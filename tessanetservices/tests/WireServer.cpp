// Serves the test services on a system-chosen loopback port until its standard input
// closes; prints the port first. For clients written in other languages. With a file
// name as argument, traces every request to it as JSON Lines.
#include "TestServices.h"
#include "trace/PyxJsonLinesTraceSink.h"
#include "trace/PyxTraceDispatch.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    TPyxServicesDaemon daemon(0, TPyxListenScope::lsLoopback);
    daemon.adoptService(std::make_unique<TTestShutdownService>()).SetDaemon(&daemon);
    daemon.adoptService(std::make_unique<TTestPlainService>()).SetDaemon(&daemon);
    try {
        if (argc > 1)
            setPyxTraceSink(
                std::make_shared<TPyxJsonLinesTraceSink>(QString::fromLocal8Bit(argv[1])));
        daemon.SetActive(true);
    } catch (const std::exception& AError) {
        std::cerr << AError.what() << '\n';
        return 1;
    }
    std::cout << daemon.boundPort() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    daemon.SetActive(false);
    setPyxTraceSink(nullptr);
    return 0;
}
