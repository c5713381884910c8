#include "PyxService.h"

#include "PyxClassName.h"
#include "PyxServicesDaemon.h"

TPyxService::~TPyxService() {
    // A service freed while still listed would be found by the next request.
    if (FDaemon)
        FDaemon->Services().Remove(this);
}

void TPyxService::SetDaemon(TPyxServicesDaemon* ADaemon) {
    if (FDaemon)
        FDaemon->Services().Remove(this);
    FDaemon = ADaemon;
    if (FDaemon)
        FDaemon->Services().Add(this);
}

void TPyxService::HandleRequest(const TPyxHttpContext&, const TPyxHttpRequest&, TPyxHttpReply&,
                                const TPyxTraceNode&) {}

QString TPyxService::ClassName() const {
    return pyxClassName(typeid(*this));
}
