#pragma once

#include <QByteArray>
#include <QString>

#include <libxml/tree.h>

#include <memory>

class TCertificate;

struct TXmlDocDeleter {
    void operator()(xmlDoc* ADoc) const noexcept { xmlFreeDoc(ADoc); }
};
using TXmlDocPtr = std::unique_ptr<xmlDoc, TXmlDocDeleter>;

enum class TXmlSignResult { xsrSigned, xsrNoKey, xsrFailed };

// Enveloped XML signatures with libxml2 and xmlsec over NSS. Every call builds its
// own contexts, so calls from many threads may run at once.
class TXmlSigner final {
public:
    // libxml2, NSS and xmlsec, once per process.
    static void initialise();

    // Largest text parse() takes, in bytes; libxml2's own limits are lifted.
    static constexpr qsizetype cMaxDocumentSize = 64 * 1024 * 1024;

    // UTF-8 text as a document, loading nothing from outside: no network, and a
    // document with a DOCTYPE is refused. Null when the text is not a document,
    // with the reason in ACause when given.
    static TXmlDocPtr parse(const QByteArray& AText, QString* ACause = nullptr);
    static QByteArray serialise(xmlDoc* ADoc);
    // Has serialise() write line breaks in text as character references, except in
    // the signature value and key info of ASignature, where they only lay out base64.
    static void keepLineBreaksAsReferences(xmlDoc* ADoc, xmlNode* ASignature);
    // The first XMLDSig Signature element in document order, or null.
    static xmlNode* findSignature(xmlDoc* ADoc);
    // The Reference elements inside ASignature, counted up to AStopAt.
    static int referenceCount(xmlNode* ASignature, int AStopAt);

    // Signs ASignature with ACertificate's private key and writes the certificate
    // into its KeyInfo as X509Data.
    static TXmlSignResult sign(xmlNode* ASignature, const TCertificate& ACertificate);
    // The cause xmlsec gave when this thread's last sign or verify call failed;
    // empty when it gave none.
    static QString lastErrorText();
    // True when the first signature of the document AText validates with the
    // certificate it carries in its KeyInfo.
    static bool verify(const QByteArray& AText);
};
