#pragma once

#include "PyxAuthManager.h"
#include "PyxCustomService.h"

#include <atomic>

// A custom service that speaks XML documents: the request body is a document,
// optionally zlib-compressed ("pyx-zlib-uncompressed-size"); the reply body is the
// document "pyx-xml-resposta" in UTF-8, compressed when the client asks
// ("pyx-accept-zlib-data" 1 or 2); errors go into its "erros" list and each adds a
// "pyx-service-error" header line.
class TPyxCustomXMLService : public TPyxCustomService {
public:
    TPyxCustomXMLService();

    TPyxAuthManager& AuthManager() { return FAuthManager; }
    const TPyxAuthManager& AuthManager() const { return FAuthManager; }
    // While on, request and reply documents are traced as text.
    bool TraceXML() const { return FTraceXML.load(); }
    void SetTraceXML(bool ATrace) { FTraceXML = ATrace; }

    // Adds the header line and an "erro" entry (code, message in CDATA) to the reply's
    // "erros" list. The status stays as it is.
    void AddError(TPyxRequestParams& AParams, int ACode, const QString& AMessage) override;
    // Also reads the request document (400 "XML de requisição mal-formado" when it cannot
    // be) and makes the reply document.
    bool ParseRequest(TPyxRequestParams& AParams) override;
    // Also writes the reply document as the body.
    void Execute(TPyxRequestParams& AParams) override;

    QString ResponseRootName() const;

private:
    bool readRequestDocument(TPyxRequestParams& AParams);
    void writeResponseDocument(TPyxRequestParams& AParams);

    TPyxAuthManager FAuthManager;
    std::atomic<bool> FTraceXML{false};
};
