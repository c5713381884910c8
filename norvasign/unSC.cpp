/*
 * Builds the server container's wiring: the constructor configures the server and its TCP
 * transport and hooks the class factory, and that factory hands each session a new TSMSignService
 * that shares the container's logger and token login.
 */
#include "unSC.h"

#include "server.service.SMSignService.h"

TSC::TSC(TLogger ALogger)
    : FLogger(std::move(ALogger)) {
    dsSvr.AutoStart = false;
    dsTCP.addFilter(QStringLiteral("ZLibCompression"), {QStringLiteral("CompressMoreThan=1024")});
    DSServerClass1.OnGetClass = [this] {
        return DSServerClass1GetClass();
    };
}

TServerClassDef TSC::DSServerClass1GetClass() const {
    // The lambda captures copies taken when the definition is built, so a later setPinPrompt,
    // which replaces FTokenLogin, reaches only definitions built after it.
    const auto create = [logger = FLogger, login = FTokenLogin] {
        return std::make_unique<TSMSignService>(TSMSignService::defaultStoreFolder(), logger,
                                                login);
    };
    return TServerClassDef::of<TSMSignService>(QStringLiteral("TSMSignService"), create)
        .method(QStringLiteral("getListCertificate"), {}, &TSMSignService::getListCertificate)
        .method(QStringLiteral("SignDocument"),
                {QStringLiteral("AXMLNF"), QStringLiteral("ASerialNumber")},
                &TSMSignService::SignDocument);
}

void TSC::setPinPrompt(std::shared_ptr<IPinPrompt> APrompt) {
    FTokenLogin = std::make_shared<TTokenLogin>(std::move(APrompt));
}
