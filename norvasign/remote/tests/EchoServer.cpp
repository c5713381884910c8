// Serves the test classes on a system-chosen port until its standard input
// closes; prints the port first. For clients written in other languages.
#include "RemoteServer.h"
#include "RemoteTestSupport.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    TTestClasses classes;
    TRemoteServer server;
    TTCPServerTransport tcp(server);
    TServerClass echo(server);
    TServerClass probe(server);
    echo.OnGetClass = [&] {
        return classes.echo();
    };
    probe.OnGetClass = [&] {
        return classes.probe();
    };
    tcp.setPort(argc > 1 ? std::stoi(argv[1]) : 0);
    tcp.addFilter("ZLibCompression", {"CompressMoreThan=1024"});
    tcp.setFrameTimeout(std::chrono::milliseconds(500));
    try {
        server.Start();
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    std::cout << tcp.boundPort() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.Stop();
    return 0;
}
