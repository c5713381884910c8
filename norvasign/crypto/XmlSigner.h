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

    // UTF-8 text as a document, loading nothing from outside: no network, and a
    // document with a DOCTYPE is refused. Null when the text is not a document.
    static TXmlDocPtr parse(const QByteArray& AText);
    static QByteArray serialise(xmlDoc* ADoc);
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
