#include "HeadlessRun.h"

#include "Exception.h"
#include "unSC.h"

#include <csignal>
#include <iostream>
#include <memory>

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void THeadlessRun::blockStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int THeadlessRun::run(TSC& AContainer, TServerControllerSetup ASetup) {
    std::unique_ptr<TServerController> controller;
    try {
        controller = std::make_unique<TServerController>(AContainer.dsSvr, AContainer.dsTCP,
                                                         std::move(ASetup));
    } catch (const std::exception& error) {
        std::cerr << exceptionMessage(error).toStdString() << std::endl;
        return 1;
    }
    try {
        controller->StartServer();
    } catch (const std::exception& error) {
        const QString message = QStringLiteral("[Serviço] Erro na inicialização do servidor.\r") +
                                exceptionMessage(error);
        std::cerr << QString(message).replace(QLatin1Char('\r'), QLatin1Char('\n')).toStdString()
                  << std::endl;
        try {
            controller->LogError(message);
        } catch (const std::exception& logError) {
            std::cerr << exceptionMessage(logError).toStdString() << std::endl;
        }
        return 1;
    }
    std::cerr << "Norvasign: servidor iniciado na porta " << AContainer.dsTCP.boundPort()
              << std::endl;

    const sigset_t set = stopSignals();
    int signal = 0;
    sigwait(&set, &signal);

    controller->StopServer();
    std::cerr << "Norvasign: servidor parado." << std::endl;
    return 0;
}
