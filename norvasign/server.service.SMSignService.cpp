#include "server.service.SMSignService.h"

#include "Exception.h"
#include "server.classes.Signer.h"

TSMSignService::TSMSignService(QString AStoreFolder, TLogger ALogger)
    : FStoreFolder(std::move(AStoreFolder))
    , FLogger(std::move(ALogger)) {}

QString TSMSignService::defaultStoreFolder() {
    return TDigitalCertificate::defaultStoreFolder();
}

QString TSMSignService::getListCertificate() {
    try {
        return TDigitalCertificate::listText(
            TDigitalCertificate(FStoreFolder).getListSerialNumber());
    } catch (const std::exception& AError) {
        FLogger.logQuietly(TLogLevel::llError,
                           QStringLiteral("[Negócio] Erro ao obter a lista de certificados.\r") +
                               exceptionMessage(AError));
        return QString();
    }
}

QString TSMSignService::SignDocument(const QString& AXMLNF, const QString& ASerialNumber) {
    try {
        return TSignerNFSEDocumentRemoteAdapter(FStoreFolder).doSign(AXMLNF, ASerialNumber);
    } catch (const std::exception& AError) {
        FLogger.logQuietly(TLogLevel::llError,
                           QStringLiteral("[Negócio] Erro ao Assinar a Nota Fiscal.\r") +
                               exceptionMessage(AError));
        return QString();
    }
}
