/*
 * Implements the remote methods that list certificates and sign a document. Each call builds a new
 * TDigitalCertificate or signer from the stored folder, and the signer also gets the login. Any
 * std::exception is caught and logged, and the caller receives an empty text, so a remote client
 * cannot tell a failure from an empty result.
 */
#include "server.service.SMSignService.h"

#include "Exception.h"
#include "server.classes.Signer.h"

TSMSignService::TSMSignService(QString AStoreFolder, TLogger ALogger,
                               std::shared_ptr<TTokenLogin> ALogin)
    : FStoreFolder(std::move(AStoreFolder))
    , FLogger(std::move(ALogger))
    , FLogin(std::move(ALogin)) {}

QString TSMSignService::defaultStoreFolder() {
    return TDigitalCertificate::defaultStoreFolder();
}

QString TSMSignService::getListCertificate() {
    try {
        // The serial-number entries are joined by listText into one ';'-separated text, which is
        // quoted where needed.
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
        // The adapter is built per call with the shared login object, so nothing from one signing
        // carries over to the next.
        return TSignerNFSEDocumentRemoteAdapter(FStoreFolder, FLogin).doSign(AXMLNF, ASerialNumber);
    } catch (const std::exception& AError) {
        FLogger.logQuietly(TLogLevel::llError,
                           QStringLiteral("[Negócio] Erro ao Assinar a Nota Fiscal.\r") +
                               exceptionMessage(AError));
        return QString();
    }
}
