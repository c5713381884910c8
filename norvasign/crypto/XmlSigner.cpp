/*
 * Signs and checks XML signatures with xmlsec over NSS, on documents parsed by libxml2 under a
 * size limit and with DOCTYPE refused. initialise sets everything up once and installs a callback
 * that keeps, per thread, the first xmlsec report of a call in tSignError, which sign and verify
 * clear on entry and lastErrorText returns. sign builds an RSA key from the certificate, attaches
 * the certificate as X509 data and signs an existing Signature element through a restricted
 * context. verify reparses signed text and checks it with the last embedded certificate's public
 * key.
 */
#include "XmlSigner.h"

#include "Certificate.h"
#include "Exception.h"
#include "NssLibrary.h"

#include <QRegularExpression>
#include <QStringList>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <xmlsec/errors.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <mutex>

namespace {

struct TParserCtxtDeleter {
    void operator()(xmlParserCtxt* ACtxt) const noexcept { xmlFreeParserCtxt(ACtxt); }
};
struct TDSigCtxDeleter {
    void operator()(xmlSecDSigCtx* ACtx) const noexcept { xmlSecDSigCtxDestroy(ACtx); }
};
struct TKeyDeleter {
    void operator()(xmlSecKey* AKey) const noexcept { xmlSecKeyDestroy(AKey); }
};
struct TKeyDataDeleter {
    void operator()(xmlSecKeyData* AData) const noexcept { xmlSecKeyDataDestroy(AData); }
};
// Text from xmlNodeGetContent and xmlDocDumpMemoryEnc is given back with xmlFree.
struct TXmlFreeDeleter {
    void operator()(xmlChar* AText) const noexcept { xmlFree(AText); }
};
using TDSigCtxPtr = std::unique_ptr<xmlSecDSigCtx, TDSigCtxDeleter>;
using TKeyPtr = std::unique_ptr<xmlSecKey, TKeyDeleter>;
using TKeyDataPtr = std::unique_ptr<xmlSecKeyData, TKeyDataDeleter>;

// The cause of this thread's failing sign or verify call. xmlsec reports the cause
// first and then every caller on its way out, so only the first report since the
// call began is kept.
thread_local QString tSignError;

// Walks xmlsec's message table until its null message, returning the text whose code matches; an
// unknown reason gives the bare number.
QString errorReasonText(int AReason) {
    for (xmlSecSize index = 0; xmlSecErrorsGetMsg(index) != nullptr; ++index) {
        if (xmlSecErrorsGetCode(index) == AReason) {
            return QString::fromUtf8(xmlSecErrorsGetMsg(index));
        }
    }
    return QStringLiteral("erro %1").arg(AReason);
}

// xmlsec gives NSS's errors by number only.
QString withNssErrorText(QString AMessage) {
    // Built once; it finds the first "NSS error: <number>" in an xmlsec message, sign included.
    static const QRegularExpression nssError(QStringLiteral("NSS error: (-?\\d+)"));
    const QRegularExpressionMatch match = nssError.match(AMessage);
    const char* text = match.hasMatch()
                           ? PR_ErrorToString(match.captured(1).toInt(), PR_LANGUAGE_I_DEFAULT)
                           : nullptr;
    // The NSS text goes right after the number, so "NSS error: -5" becomes "NSS error: -5 (its
    // text)"; a number NSS has no text for leaves the message unchanged.
    if (text != nullptr && *text != '\0') {
        AMessage.insert(match.capturedEnd(), QStringLiteral(" (%1)").arg(QString::fromUtf8(text)));
    }
    return AMessage;
}

// Installed as xmlsec's error callback: file and line are ignored, and the non-empty parts are
// joined with ": " in the order function, object, subject, reason text, message.
void keepXmlSecError(const char*, int, const char* AFunction, const char* AObject,
                     const char* ASubject, int AReason, const char* AMessage) {
    if (!tSignError.isEmpty()) {
        return;
    }
    QStringList parts;
    for (const char* text : {AFunction, AObject, ASubject}) {
        if (text != nullptr && *text != '\0') {
            parts.append(QString::fromUtf8(text).trimmed());
        }
    }
    parts.append(errorReasonText(AReason));
    if (AMessage != nullptr && *AMessage != '\0') {
        parts.append(withNssErrorText(QString::fromUtf8(AMessage).trimmed()));
    }
    tSignError = parts.join(QLatin1String(": "));
}

// Set as the SAX internalSubset handler, so any DOCTYPE marks the document ill-formed and stops
// the parse there.
void refuseDoctype(void* ACtxt, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ACtxt);
    ctxt->wellFormed = 0;
    xmlStopParser(ctxt);
}

// An RSA key for xmlsec: the public half always, the private half when given.
TKeyPtr makeKey(SECKEYPrivateKey* APrivate, CERTCertificate* ACert) {
    TPrivateKeyPtr privateKey;
    if (APrivate != nullptr) {
        // With no private key given, privateKey stays null and the key data gets only the public
        // half, as verify needs.
        privateKey.reset(SECKEY_CopyPrivateKey(APrivate));
        if (!privateKey) {
            return nullptr;
        }
    }
    TPublicKeyPtr publicKey(CERT_ExtractPublicKey(ACert));
    if (!publicKey) {
        return nullptr;
    }
    // The key data owns both halves only once it is made.
    TKeyDataPtr value(xmlSecNssPKIAdoptKey(privateKey.get(), publicKey.get()));
    // On failure both halves are still owned here and are freed on return.
    if (!value) {
        return nullptr;
    }
    privateKey.release();
    publicKey.release();
    TKeyPtr key(xmlSecKeyCreate());
    // If setting the value fails, value still owns the key data and destroys it on return.
    if (!key || xmlSecKeySetValue(key.get(), value.get()) < 0) {
        return nullptr;
    }
    value.release();
    return key;
}

// Only same-document references and the usual algorithms: a signature element
// already in the document must not reach out to files, the network or XSLT.
TDSigCtxPtr makeContext() {
    // No keys manager: sign and verify hand the key over through signKey themselves.
    TDSigCtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx) {
        return nullptr;
    }
    // Empty URIs and same-document fragments are the only reference forms accepted; any other URI
    // fails the sign or verify.
    ctx->enabledReferenceUris = static_cast<xmlSecTransformUriType>(
        xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
    // Canonicalisation methods plus RSA with SHA-1 or SHA-256 are the only methods accepted for
    // SignedInfo.
    for (xmlSecTransformId id : {xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId,
                                 xmlSecTransformExclC14NId, xmlSecTransformExclC14NWithCommentsId,
                                 xmlSecNssTransformRsaSha1Id, xmlSecNssTransformRsaSha256Id}) {
        if (xmlSecDSigCtxEnableSignatureTransform(ctx.get(), id) < 0) {
            return nullptr;
        }
    }
    // Reference transforms add the enveloped transform and the SHA-1 and SHA-256 digests; a
    // Reference using any other transform is refused.
    for (xmlSecTransformId id :
         {xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId,
          xmlSecTransformExclC14NId, xmlSecTransformExclC14NWithCommentsId,
          xmlSecTransformEnvelopedId, xmlSecNssTransformSha1Id, xmlSecNssTransformSha256Id}) {
        if (xmlSecDSigCtxEnableReferenceTransform(ctx.get(), id) < 0) {
            return nullptr;
        }
    }
    return ctx;
}

// The last matching child in the DSig namespace, not the first; null for a null parent or no
// match.
xmlNode* lastChild(xmlNode* AParent, const xmlChar* AName) {
    xmlNode* found = nullptr;
    for (xmlNode* node = AParent != nullptr ? AParent->children : nullptr; node != nullptr;
         node = node->next) {
        if (xmlSecCheckNodeName(node, AName, xmlSecDSigNs)) {
            found = node;
        }
    }
    return found;
}

} // namespace

void TXmlSigner::initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        TNssLibrary::initialise();
        xmlInitParser();
        // An xmlsec version check that does not return 1 counts as a failed start alike.
        if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1 || xmlSecNssInit() < 0) {
            throw Exception(QStringLiteral("Não foi possível iniciar a biblioteca xmlsec."));
        }
        xmlSecErrorsSetCallback(keepXmlSecError);
    });
}

TXmlDocPtr TXmlSigner::parse(const QByteArray& AText, QString* ACause) {
    initialise();
    // Every refusal records its reason when ACause is given and yields a null document.
    auto refuse = [ACause](const QString& AReason) {
        if (ACause != nullptr) {
            *ACause = AReason;
        }
        return nullptr;
    };
    // Checked before parsing, so an oversized text never reaches libxml2; the message gives the
    // limit in whole MiB.
    if (AText.size() > cMaxDocumentSize) {
        return refuse(QStringLiteral("o documento tem mais de %1 MiB.")
                          .arg(cMaxDocumentSize / (1024 * 1024)));
    }
    const std::unique_ptr<xmlParserCtxt, TParserCtxtDeleter> ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        return refuse(QStringLiteral("memória insuficiente."));
    }
    // Replaced on this context only, before parsing, so any DOCTYPE ends the parse.
    ctxt->sax->internalSubset = refuseDoctype;
    // The text is already decoded: its declaration's encoding no longer applies.
    // Our size limit stands in for libxml2's, which stop at 10 MB of text.
    TXmlDocPtr doc(xmlCtxtReadMemory(
        ctxt.get(), AText.constData(), static_cast<int>(AText.size()), nullptr, "UTF-8",
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE));
    // A document that still carries a subset is refused even when parsing succeeded.
    if (doc && (doc->intSubset != nullptr || doc->extSubset != nullptr)) {
        return refuse(QStringLiteral("documentos com DOCTYPE não são aceitos."));
    }
    // refuseDoctype clears wellFormed without leaving a message, so the DOCTYPE reason is the
    // fallback when libxml2 gives no error text.
    if (!doc || !ctxt->wellFormed || ctxt->errNo != XML_ERR_OK) {
        const char* message = ctxt->lastError.message;
        return refuse(message != nullptr && *message != '\0'
                          ? QStringLiteral("linha %1: %2")
                                .arg(ctxt->lastError.line)
                                .arg(QString::fromUtf8(message).trimmed())
                          : QStringLiteral("documentos com DOCTYPE não são aceitos."));
    }
    return doc;
}

namespace {

// Escapes &, <, > and both line-break characters; every other byte, multi-byte UTF-8 and quotes
// included, is copied as it is.
QByteArray escapedText(const xmlChar* AContent) {
    QByteArray text;
    for (const xmlChar* at = AContent; at != nullptr && *at != 0; ++at) {
        switch (*at) {
        case '&':
            text += "&amp;";
            break;
        case '<':
            text += "&lt;";
            break;
        case '>':
            text += "&gt;";
            break;
        case '\n':
            text += "&#10;";
            break;
        case '\r':
            text += "&#13;";
            break;
        default:
            text += static_cast<char>(*at);
        }
    }
    return text;
}

bool holdsLineBreak(const xmlChar* AContent) {
    return AContent != nullptr && (xmlStrchr(AContent, '\n') || xmlStrchr(AContent, '\r'));
}

} // namespace

// Walks the tree depth first without recursion, swapping each text node that holds a line break
// for an unescaped text node carrying its escaped form, so the serialiser writes &#10; and &#13;
// rather than raw breaks. Children of ASignature's SignatureValue and KeyInfo are not entered.
void TXmlSigner::keepLineBreaksAsReferences(xmlDoc* ADoc, xmlNode* ASignature) {
    xmlNode* root = xmlDocGetRootElement(ADoc);
    xmlNode* node = root;
    while (node != nullptr) {
        const bool skipped = node->parent == ASignature &&
                             (xmlSecCheckNodeName(node, xmlSecNodeSignatureValue, xmlSecDSigNs) ||
                              xmlSecCheckNodeName(node, xmlSecNodeKeyInfo, xmlSecDSigNs));
        // The child to visit is chosen before the node may be replaced; text nodes have no
        // children, so a swap loses no subtree.
        xmlNode* next = nullptr;
        if (node->type == XML_ELEMENT_NODE && !skipped && node->children != nullptr) {
            next = node->children;
        }
        if (node->type == XML_TEXT_NODE && holdsLineBreak(node->content)) {
            // Text written as it is held: the references, not the line breaks.
            const QByteArray escaped = escapedText(node->content);
            xmlNode* raw =
                xmlNewDocTextLen(ADoc, reinterpret_cast<const xmlChar*>(escaped.constData()),
                                 static_cast<int>(escaped.size()));
            if (raw == nullptr) {
                throw Exception(QStringLiteral("Não foi possível gravar o documento XML."));
            }
            // The name xmlStringTextNoenc makes libxml2 write the content unescaped, so the
            // references in it are not escaped a second time.
            raw->name = xmlStringTextNoenc;
            xmlReplaceNode(node, raw);
            // xmlReplaceNode only unlinks the old node, so it is freed here; the walk goes on from
            // raw, which sits in its place.
            xmlFreeNode(node);
            node = raw;
        }
        // With no child to enter, climb until some node has a next sibling; reaching the root ends
        // the walk.
        if (next == nullptr) {
            while (node != root && node->next == nullptr) {
                node = node->parent;
            }
            next = node == root ? nullptr : node->next;
        }
        node = next;
    }
}

// Dumps the whole document, XML declaration included, as UTF-8; owner frees the buffer on every
// path.
QByteArray TXmlSigner::serialise(xmlDoc* ADoc) {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(ADoc, &text, &size, "UTF-8");
    const std::unique_ptr<xmlChar, TXmlFreeDeleter> owner(text);
    if (text == nullptr) {
        throw Exception(QStringLiteral("Não foi possível gravar o documento XML."));
    }
    return QByteArray(reinterpret_cast<const char*>(text), size);
}

xmlNode* TXmlSigner::findSignature(xmlDoc* ADoc) {
    return xmlSecFindNode(xmlDocGetRootElement(ADoc), xmlSecNodeSignature, xmlSecDSigNs);
}

// Counts Reference elements anywhere under ASignature in document order, stopping once AStopAt are
// found, so AStopAt 2 tells whether there is more than one without walking the rest.
int TXmlSigner::referenceCount(xmlNode* ASignature, int AStopAt) {
    int count = 0;
    xmlNode* node = ASignature->children;
    // The walk climbs back to ASignature after its last descendant, which ends the loop.
    while (node != nullptr && node != ASignature && count < AStopAt) {
        if (node->type == XML_ELEMENT_NODE &&
            xmlSecCheckNodeName(node, xmlSecNodeReference, xmlSecDSigNs))
            ++count;
        if (node->children != nullptr && node->type == XML_ELEMENT_NODE) {
            node = node->children;
            continue;
        }
        while (node != ASignature && node->next == nullptr)
            node = node->parent;
        if (node != ASignature)
            node = node->next;
    }
    return count;
}

// Works on a Signature template already in the document; xsrNoKey marks a certificate without a
// usable key, and for other failures lastErrorText gives the cause when xmlsec reported one.
TXmlSignResult TXmlSigner::sign(xmlNode* ASignature, const TCertificate& ACertificate) {
    initialise();
    // Cleared so keepXmlSecError keeps the first report of this call, not one left from an earlier
    // call.
    tSignError.clear();
    if (ACertificate.privateKey() == nullptr) {
        return TXmlSignResult::xsrNoKey;
    }
    TKeyPtr key = makeKey(ACertificate.privateKey(), ACertificate.nssCertificate());
    if (!key) {
        return TXmlSignResult::xsrNoKey;
    }
    // xmlsec writes the certificates of the list into X509Data; the key certificate
    // alone is not written.
    TKeyDataPtr x509(xmlSecKeyDataCreate(xmlSecNssKeyDataX509Id));
    if (!x509) {
        return TXmlSignResult::xsrFailed;
    }
    // The same certificate goes in twice, as the key's certificate and into the written list; each
    // adopt takes its own copy, freed here only when adopting fails.
    for (auto* adopt : {xmlSecNssKeyDataX509AdoptKeyCert, xmlSecNssKeyDataX509AdoptCert}) {
        CERTCertificate* copy = CERT_DupCertificate(ACertificate.nssCertificate());
        if (adopt(x509.get(), copy) < 0) {
            CERT_DestroyCertificate(copy);
            return TXmlSignResult::xsrFailed;
        }
    }
    // Once adopted, the key owns the X509 data, so the release below avoids a second destroy.
    if (xmlSecKeyAdoptData(key.get(), x509.get()) < 0) {
        return TXmlSignResult::xsrFailed;
    }
    x509.release();

    // An existing KeyInfo is reused or one is added, and X509Data is added only when none is
    // there, giving xmlsec a place to write the certificate.
    xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(ASignature, nullptr);
    if (keyInfo == nullptr) {
        return TXmlSignResult::xsrFailed;
    }
    if (xmlSecFindChild(keyInfo, xmlSecNodeX509Data, xmlSecDSigNs) == nullptr &&
        xmlSecTmplKeyInfoAddX509Data(keyInfo) == nullptr) {
        return TXmlSignResult::xsrFailed;
    }
    TDSigCtxPtr ctx = makeContext();
    if (!ctx) {
        return TXmlSignResult::xsrFailed;
    }
    // The context now owns the key and destroys it with itself.
    ctx->signKey = key.release();
    if (xmlSecDSigCtxSign(ctx.get(), ASignature) < 0) {
        return TXmlSignResult::xsrFailed;
    }
    return TXmlSignResult::xsrSigned;
}

QString TXmlSigner::lastErrorText() {
    return tSignError;
}

bool TXmlSigner::verify(const QByteArray& AText) {
    tSignError.clear();
    QString cause;
    // Reparsed with the same rules as parse, so a DOCTYPE or oversized text fails here too.
    const TXmlDocPtr doc = parse(AText, &cause);
    if (!doc) {
        tSignError = QStringLiteral("O documento assinado não pôde ser lido: ") + cause;
        return false;
    }
    xmlNode* signature = findSignature(doc.get());
    xmlNode* keyInfo =
        signature ? xmlSecFindChild(signature, xmlSecNodeKeyInfo, xmlSecDSigNs) : nullptr;
    xmlNode* x509Data =
        keyInfo ? xmlSecFindChild(keyInfo, xmlSecNodeX509Data, xmlSecDSigNs) : nullptr;
    // A missing Signature, KeyInfo or X509Data all end in a null certNode, since each lookup above
    // passes null along.
    xmlNode* certNode = lastChild(x509Data, xmlSecNodeX509Certificate);
    if (certNode == nullptr) {
        tSignError = QStringLiteral("A assinatura não traz o certificado.");
        return false;
    }
    const std::unique_ptr<xmlChar, TXmlFreeDeleter> content(xmlNodeGetContent(certNode));
    if (!content) {
        return false;
    }
    // Whitespace inside the Base64 text, line breaks included, is dropped before strict decoding;
    // any other bad character fails the verify.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray(reinterpret_cast<const char*>(content.get())).simplified().replace(' ', ""),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return false;
    }
    std::shared_ptr<TCertificate> cert;
    try {
        cert = TCertificate::fromDer(*decoded);
    } catch (const Exception&) {
        return false;
    }
    // Public half only, taken from the certificate carried in the signature.
    TKeyPtr key = makeKey(nullptr, cert->nssCertificate());
    TDSigCtxPtr ctx = makeContext();
    if (!key || !ctx) {
        return false;
    }
    ctx->signKey = key.release();
    // A negative result means processing failed; a processed signature that does not match is told
    // apart by ctx->status below.
    if (xmlSecDSigCtxVerify(ctx.get(), signature) < 0) {
        return false;
    }
    // A report already kept by the callback during this call is left in place.
    if (ctx->status != xmlSecDSigStatusSucceeded && tSignError.isEmpty()) {
        tSignError = QStringLiteral("Os valores da assinatura não conferem com o documento.");
    }
    return ctx->status == xmlSecDSigStatusSucceeded;
}
