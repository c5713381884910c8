#include "unSC.h"

#include "server.service.SMSignService.h"

TSC::TSC() {
    dsSvr.AutoStart = false;
    dsTCP.addFilter(QStringLiteral("ZLibCompression"), {QStringLiteral("CompressMoreThan=1024")});
    DSServerClass1.OnGetClass = &TSC::DSServerClass1GetClass;
}

TServerClassDef TSC::DSServerClass1GetClass() {
    return TServerClassDef::of<TSMSignService>(QStringLiteral("TSMSignService"))
        .method(QStringLiteral("getListCertificate"), {}, &TSMSignService::getListCertificate)
        .method(QStringLiteral("SignDocument"),
                {QStringLiteral("AXMLNF"), QStringLiteral("ASerialNumber")},
                &TSMSignService::SignDocument);
}
