// Serves one XML service with one operation that answers as the shutdown service's
// isShutdownTime does, on a loopback port (the first argument, or one the system
// chooses), until standard input closes. Prints the port first.
#include "PyxCustomXMLService.h"
#include "PyxServicesDaemon.h"
#include "PyxXmlDocument.h"

#include <iostream>
#include <string>

namespace {

class TBenchShutdownService final : public TPyxCustomXMLService {
public:
    QString GetServiceName() const override { return QStringLiteral("shutdown-service"); }
    const TPyxOperationTable& Operations() const override { return classOperations(); }

    static const TPyxOperationTable& classOperations() {
        static const TPyxOperationTable table(
            &TPyxCustomXMLService::classOperations(),
            {TPyxOperationTable::entry(QStringLiteral("isShutdownTime"),
                                       &TBenchShutdownService::isShutdownTime)});
        return table;
    }

    void isShutdownTime(TPyxRequestParams& AParams) {
        AParams.FResponseXML->root()
            .appendElement(QStringLiteral("isShutdownTime"))
            .appendCData(QStringLiteral("-1"));
    }
};

} // namespace

int main(int argc, char** argv) {
    TPyxServicesDaemon daemon(argc > 1 ? std::stoi(argv[1]) : 0, TPyxListenScope::lsLoopback);
    daemon.adoptService(std::make_unique<TBenchShutdownService>()).SetDaemon(&daemon);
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
