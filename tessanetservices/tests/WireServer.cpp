// Serves the test services on a system-chosen loopback port until its standard input
// closes; prints the port first. For clients written in other languages.
#include "TestServices.h"

#include <iostream>
#include <string>

int main() {
    TPyxServicesDaemon daemon(0, TPyxListenScope::lsLoopback);
    daemon.adoptService(std::make_unique<TTestShutdownService>()).SetDaemon(&daemon);
    daemon.adoptService(std::make_unique<TTestPlainService>()).SetDaemon(&daemon);
    try {
        daemon.SetActive(true);
    } catch (const std::exception& AError) {
        std::cerr << AError.what() << '\n';
        return 1;
    }
    std::cout << daemon.boundPort() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
