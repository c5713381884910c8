/*
 * Runs the server without a window. It starts the controller, blocks in sigwait until SIGINT or
 * SIGTERM arrives, then stops the server. A start failure is shown, logged and turned into exit
 * code 1.
 */
#include "HeadlessRun.h"

#include "ErrorReport.h"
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
    // sigwait only takes signals that are blocked, and threads created later inherit this mask. As
    // a result, a stop signal waits for run instead of interrupting some other thread.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int THeadlessRun::run(TSC& AContainer, TServerControllerSetup ASetup) {
    // The logger is copied before ASetup is moved into the controller, so the catch block can
    // still log.
    const TLogger logger = ASetup.FLogger;
    std::unique_ptr<TServerController> controller;
    try {
        // A missing configuration fails the start as a port in use does.
        controller = std::make_unique<TServerController>(AContainer.dsSvr, AContainer.dsTCP,
                                                         std::move(ASetup));
        controller->StartServer();
    } catch (const std::exception& error) {
        const QString message = QStringLiteral("[Serviço] Erro na inicialização do servidor.\r") +
                                exceptionMessage(error);
        writeErrorBox(QString(), message);
        logger.logQuietly(TLogLevel::llError, message);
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
