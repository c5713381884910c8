/*
 * Reads and writes the XML bodies of a custom service. ParseRequest runs the base step and turns
 * the body into FRequestXML, inflating it first when the client declared an uncompressed size. It
 * creates FResponseXML even when the body is refused. Execute runs the operation, sets the XML
 * content type and writes FResponseXML as the body, compressed when the client asks.
 */
#include "PyxCustomXMLService.h"

#include "PyxClassName.h"
#include "PyxXmlDocument.h"
#include "PyxZlib.h"

#include <zlib.h>

#include <charconv>
#include <optional>

namespace {

// A header value read as a 32-bit decimal integer, sign allowed; none otherwise.
std::optional<int> integerHeader(const TPyxHttpRequest& ARequest, std::string_view AName) {
    const auto value = ARequest.header(AName);
    if (!value || value->empty())
        return std::nullopt;
    // from_chars takes a leading '-' but not '+', so "+12" is cut to "12" here. "12abc" fails the
    // end check below and gives none.
    std::string_view digits = *value;
    if (digits.front() == '+')
        digits.remove_prefix(1);
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

} // namespace

TPyxCustomXMLService::TPyxCustomXMLService() {
    // Starts with the scheme amsAllAuthorized; a derived service can change it through
    // AuthManager().
    FAuthManager.setAuthScheme({amsAllAuthorized});
}

QString TPyxCustomXMLService::ResponseRootName() const {
    return QStringLiteral("pyx-xml-resposta");
}

bool TPyxCustomXMLService::ParseRequest(TPyxRequestParams& AParams) {
    TPyxCustomService::ParseRequest(AParams);
    const bool result = readRequestDocument(AParams);
    if (AParams.FTraceNode && TraceXML()) {
        SendTrace(AParams.FTraceNode, QStringLiteral("Request XML"),
                  AParams.FRequestXML ? AParams.FRequestXML->toText() : QString());
    }
    // Made after reading, and also when reading failed, so the reply document exists whatever
    // readRequestDocument returned.
    AParams.FResponseXML =
        std::make_unique<TPyxXmlDocument>(ResponseRootName(), QStringLiteral("utf-8"));
    return result;
}

bool TPyxCustomXMLService::readRequestDocument(TPyxRequestParams& AParams) {
    const std::string& body = AParams.FRequestInfo.FBody;
    // An empty body gets an empty "pyx-xml-pedido" document, so operations still run with a
    // request document.
    if (body.empty()) {
        AParams.FRequestXML = std::make_unique<TPyxXmlDocument>(QStringLiteral("pyx-xml-pedido"),
                                                                QStringLiteral("windows-1252"));
        return true;
    }
    try {
        const std::optional<int> declared =
            integerHeader(AParams.FRequestInfo, "pyx-zlib-uncompressed-size");
        // Without the header, or with a value that is not a plain integer, the body is parsed as
        // sent. With it, the body and the declared size go to pyxZlibInflate.
        AParams.FRequestXML = declared ? TPyxXmlDocument::parse(pyxZlibInflate(body, *declared))
                                       : TPyxXmlDocument::parse(body);
        return true;
    } catch (const Exception& AError) {
        SendTrace(AParams.FTraceNode, QStringLiteral("XML de requisição Mal-formado"),
                  pyxClassName(typeid(AError)) + QStringLiteral(": ") + AError.message());
        AParams.FResponseInfo.setStatus(400);
        AParams.FResponseInfo.setContentText(QStringLiteral("XML de requisição mal-formado"));
        return false;
    }
}

void TPyxCustomXMLService::Execute(TPyxRequestParams& AParams) {
    // The operation runs first, so whatever it and AddError write is already in FResponseXML when
    // it is traced and serialized.
    TPyxCustomService::Execute(AParams);
    AParams.FResponseInfo.setContentType(QStringLiteral("text/xml; charset=utf-8"));
    AParams.FResponseInfo.setCharSet(QStringLiteral("utf-8"));
    if (AParams.FTraceNode && TraceXML())
        SendTrace(AParams.FTraceNode, QStringLiteral("Response XML"),
                  AParams.FResponseXML->toText());
    writeResponseDocument(AParams);
}

void TPyxCustomXMLService::writeResponseDocument(TPyxRequestParams& AParams) {
    TPyxHttpReply& reply = AParams.FResponseInfo;
    std::string document = AParams.FResponseXML->toUtf8();
    // A missing or non-numeric header reads as -1, which means plain bytes.
    const int accept = integerHeader(AParams.FRequestInfo, "pyx-accept-zlib-data").value_or(-1);
    if (accept == 1 || accept == 2) {
        // Value 1 picks zlib level 1 and value 2 picks zlib's default level; any other value, such
        // as 0 or 3, sends plain bytes.
        reply.setContentBytes(pyxZlibCompress(document, accept == 1 ? 1 : Z_DEFAULT_COMPRESSION));
        // Tells the client the length before compression, under the same header name the request
        // side reads.
        reply.addCustomHeader(QStringLiteral("pyx-zlib-uncompressed-size"),
                              QString::number(document.size()));
    } else {
        reply.setContentBytes(std::move(document));
    }
}

void TPyxCustomXMLService::AddError(TPyxRequestParams& AParams, int ACode,
                                    const QString& AMessage) {
    AParams.FResponseInfo.addCustomHeader(QStringLiteral("pyx-service-error"), QStringLiteral("1"));
    TPyxXmlElement root = AParams.FResponseXML->root();
    // Errors gather under one "erros" element: the first call creates it and later calls reuse it.
    TPyxXmlElement errors = root.firstChild(QStringLiteral("erros"));
    if (errors.isNull())
        errors = root.appendElement(QStringLiteral("erros"));
    TPyxXmlElement error = errors.appendElement(QStringLiteral("erro"));
    error.appendElement(QStringLiteral("codigo")).appendText(QString::number(ACode));
    error.appendElement(QStringLiteral("msg")).appendCData(AMessage);
}
