/*
 * Lists the certificates of an NSS store, finds one by serial number together with its private
 * key, and signs an XML document with it by filling a signature template. TDigitalCertificate
 * opens the store on each call. TSignerNFSEDocument parses the document and signs its Signature
 * element through TXmlSigner. It then serialises, trims and verifies the result before returning
 * it. TSignerNFSEDocumentRemoteAdapter chains the two: it looks up the certificate by serial,
 * calls Sign, and returns either the signed text or a failure text.
 */
#include "server.classes.Signer.h"

#include "Exception.h"
#include "RegionalText.h"
#include "TextUtils.h"
#include "XmlSigner.h"

#include <QDir>
#include <QRegularExpression>

namespace {

const QString CSignatureMarker = QStringLiteral("<Signature");
const QString CPlaceholder = QStringLiteral("<assinatura/>");
const QString CSignatureTemplate = QStringLiteral(
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
    "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
    "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\" /><Reference "
    "URI=\"\"><Transforms><Transform "
    "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\" "
    "/></Transforms><DigestMethod "
    "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\" "
    "/><DigestValue></DigestValue></Reference></SignedInfo><SignatureValue></"
    "SignatureValue><KeyInfo></KeyInfo></Signature>");
const QString CHeaderEnd = QStringLiteral("?>");
const QString CSignatureValueTag = QStringLiteral("<SignatureValue>");
const QString CSignatureEndTag = QStringLiteral("</Signature>");
const QString CCertificateTag = QStringLiteral("<X509Certificate>");
// NFS-e signatures have one reference; each one costs a pass over the document.
constexpr int CMaxReferences = 4;

// A name=value list entry's name is its text before the first "=".
void setValue(QStringList& AList, const QString& AName, const QString& AValue) {
    const QString entry = AName + QLatin1Char('=') + AValue;
    for (QString& existing : AList) {
        const qsizetype equals = existing.indexOf(QLatin1Char('='));
        // A match replaces the whole entry in place, so a repeated name keeps its first position
        // but takes the last value and name spelling; "A=1" followed by "a=2" leaves the single
        // entry "a=2".
        if (equals >= 0 &&
            QString::compare(existing.left(equals), AName, Qt::CaseInsensitive) == 0) {
            existing = entry;
            return;
        }
    }
    AList.append(entry);
}

// Codes 1 to 32 cover control characters and the space, so any blank forces quoting, as do a
// double quote and the ';' separator.
bool needsQuotes(const QString& AEntry) {
    for (const QChar ch : AEntry) {
        if ((ch.unicode() >= 1 && ch.unicode() <= 32) || ch == QLatin1Char('"') ||
            ch == QLatin1Char(';')) {
            return true;
        }
    }
    return false;
}

// Blanks go from the signature value to the end of its Signature element only, so
// that what follows the signature keeps its text.
QString withoutSignatureBlanks(const QString& AOutput) {
    const qsizetype tag = AOutput.indexOf(CSignatureValueTag);
    if (tag < 0) {
        return AOutput;
    }
    // Removes blanks from the end of <SignatureValue> up to </Signature>, or to the end of the
    // text if that tag is absent; "<SignatureValue>ab cd</SignatureValue>" becomes
    // "<SignatureValue>abcd</SignatureValue>".
    const qsizetype start = tag + CSignatureValueTag.size();
    qsizetype end = AOutput.indexOf(CSignatureEndTag, start);
    if (end < 0) {
        end = AOutput.size();
    }
    return AOutput.left(start) + AOutput.mid(start, end - start).remove(QLatin1Char(' ')) +
           AOutput.mid(end);
}

// Cuts from the first X509Certificate tag up to the start of the last one, so only the last
// certificate remains; with tags at 10 and 50, characters 10 to 49 go. One tag or none leaves the
// text unchanged.
QString withLastCertificateOnly(const QString& AOutput) {
    const qsizetype first = AOutput.indexOf(CCertificateTag);
    const qsizetype last = AOutput.lastIndexOf(CCertificateTag);
    if (first < 0 || last == first) {
        return AOutput;
    }
    return AOutput.left(first) + AOutput.mid(last);
}

// A signer failure with xmlsec's cause, when it gave one, after a carriage return.
QString withSignCause(const QString& AText) {
    const QString cause = TXmlSigner::lastErrorText();
    return cause.isEmpty() ? AText : AText + QLatin1Char('\r') + cause;
}

// Replaces everything up to and including the first "?>" with AHeader, so the output carries the
// declaration the input arrived with; if the output has no "?>", the header is prefixed.
QString withHeader(const QString& AOutput, const QString& AHeader) {
    if (AHeader.isEmpty()) {
        return AOutput;
    }
    const qsizetype end = AOutput.indexOf(CHeaderEnd);
    if (end < 0) {
        return AHeader + AOutput;
    }
    return AHeader + AOutput.mid(end + CHeaderEnd.size());
}

} // namespace

// A null ALogin is replaced by a default TTokenLogin, so FLogin is never null when
// getCertificateBySerial dereferences it.
TDigitalCertificate::TDigitalCertificate(QString AStoreFolder, std::shared_ptr<TTokenLogin> ALogin)
    : FStoreFolder(std::move(AStoreFolder))
    , FLogin(ALogin ? std::move(ALogin) : std::make_shared<TTokenLogin>()) {}

QString TDigitalCertificate::defaultStoreFolder() {
    return QDir::homePath() + QLatin1String("/.pki/nssdb");
}

QStringList TDigitalCertificate::getListSerialNumber() const {
    try {
        QStringList list;
        const auto store = TNssStore::open(FStoreFolder);
        // Each certificate becomes an entry keyed by its subject name. setValue overwrites an
        // earlier entry with the same name regardless of case, so only the last certificate of a
        // subject remains.
        for (const TCertPtr& cert : store->certificates()) {
            const QString value = QLatin1String("serial=") + TCertificate::serialText(cert.get()) +
                                  QLatin1String("|validate=") +
                                  TRegionalText::dateTimeText(TCertificate::validTo(cert.get())) +
                                  QLatin1String("|issuer=") +
                                  TCertificate::simpleName(&cert->issuer);
            setValue(list, TCertificate::simpleName(&cert->subject), value);
        }
        return list;
    } catch (const std::exception& AError) {
        throw Exception(QStringLiteral("[Certificado] Erro ao Listar os Certificados.\r") +
                        exceptionMessage(AError));
    }
}

std::shared_ptr<const TCertificate>
TDigitalCertificate::getCertificateBySerial(const QString& ASerialNumber) const {
    try {
        // Normalising first means " ab cd " and "ABCD" select the same certificate.
        const QString serial = normalisedSerial(ASerialNumber);
        if (serial.isEmpty()) {
            throw Exception(
                QStringLiteral("Número de Série do Certificado Digital não especificado !"));
        }
        // Store serials are upper-case hexadecimal, two digits a byte: any other
        // text matches none.
        static const QRegularExpression hexBytes(QStringLiteral("^([0-9A-F]{2})+$"));
        if (hexBytes.match(serial).hasMatch()) {
            const auto store = TNssStore::open(FStoreFolder);
            // The loop returns on its first match, so when several certificates share the serial,
            // the first one the store yields is used. No match, or a serial that fails the
            // pattern, falls through to the not-found exception.
            for (TStoredCertificate& found :
                 store->certificatesWithSerial(QByteArray::fromHex(serial.toLatin1()))) {
                TPrivateKeyPtr key = store->privateKey(found, *FLogin);
                return std::make_shared<const TCertificate>(store, std::move(found.cert),
                                                            std::move(key));
            }
        }
        throw Exception(QStringLiteral("Certificado Digital não encontrado!"));
    } catch (const std::exception& AError) {
        throw Exception(QStringLiteral("[Certificado] Erro ao Obter o Certificado!\r") +
                        exceptionMessage(AError));
    }
}

// Quoting doubles inner double quotes, so the entry a b"c becomes "a b""c".
QString TDigitalCertificate::listText(const QStringList& AList) {
    QStringList quoted;
    quoted.reserve(AList.size());
    for (const QString& entry : AList) {
        if (needsQuotes(entry)) {
            QString text = entry;
            text.replace(QLatin1Char('"'), QLatin1String("\"\""));
            quoted.append(QLatin1Char('"') + text + QLatin1Char('"'));
        } else {
            quoted.append(entry);
        }
    }
    return quoted.join(QLatin1Char(';'));
}

QString TDigitalCertificate::normalisedSerial(const QString& ASerialNumber) {
    QString serial = ASerialNumber;
    serial.remove(QLatin1Char(' '));
    return TTextUtils::trimControl(TTextUtils::asciiUpper(serial));
}

void TSignerNFSEDocument::Sign(const QString& AXMLContent, const TCertificate& ACertificate,
                               QString& AXMLSigned, QString& AResult) {
    // AXMLSigned is cleared on entry and again on failure, so callers get either a full signed
    // document with "OK" or an empty one with the failure text under the signer's heading.
    AXMLSigned.clear();
    try {
        AXMLSigned = signedDocument(AXMLContent, ACertificate);
        AResult = QStringLiteral("OK");
        return;
    } catch (const std::exception& AError) {
        AResult = exceptionMessage(AError);
    } catch (...) {
        AResult = QStringLiteral("Erro desconhecido.");
    }
    AXMLSigned.clear();
    AResult.prepend(QStringLiteral("[SignerNFSEDocument] Erro na Assinatura do Documento.\r"));
}

QString TSignerNFSEDocument::signedDocument(const QString& AXMLContent,
                                            const TCertificate& ACertificate) {
    QString document = AXMLContent;
    // The placeholder becomes the template only when the document has no Signature of its own;
    // otherwise the placeholder is just removed, and the existing Signature is the one signed.
    document.replace(CPlaceholder,
                     document.contains(CSignatureMarker) ? QString() : CSignatureTemplate);
    // Every line break goes, lone ones too: the output loses them all, and what is
    // signed has to be what is returned.
    document.remove(QLatin1Char('\r'));
    document.remove(QLatin1Char('\n'));
    // The input's declaration, up to and including the first "?>", is saved before parsing so
    // withHeader can restore it in the output.
    const qsizetype headerEnd = document.indexOf(CHeaderEnd);
    const QString header =
        headerEnd >= 0 ? document.left(headerEnd + CHeaderEnd.size()) : QString();

    TXmlDocPtr doc;
    {
        // The limit applies to the UTF-8 bytes handed to the parser and is checked before any
        // parsing.
        const QByteArray text = document.toUtf8();
        if (text.size() > TXmlSigner::cMaxDocumentSize) {
            throw Exception(QStringLiteral("[TSignerNFSEDocument] O documento tem mais de %1 MiB.")
                                .arg(TXmlSigner::cMaxDocumentSize / (1024 * 1024)));
        }
        doc = TXmlSigner::parse(text);
    }
    if (!doc) {
        throw Exception(
            QStringLiteral("[TSignerNFSEDocument] Não foi possível carregar o arquivo: ") +
            document);
    }
    // The tree holds the document from here on.
    document = QString();
    xmlNode* signature = TXmlSigner::findSignature(doc.get());
    if (signature == nullptr) {
        throw Exception(QStringLiteral(
            "[TSignerNFSEDocument] É preciso carregar o template antes de assinar."));
    }
    if (TXmlSigner::referenceCount(signature, CMaxReferences + 1) > CMaxReferences) {
        throw Exception(QStringLiteral("[TSignerNFSEDocument] A assinatura do documento tem mais "
                                       "de %1 referências.")
                            .arg(CMaxReferences));
    }
    // Both failure results raise with the signer's cause appended; only xsrSigned continues.
    switch (TXmlSigner::sign(signature, ACertificate)) {
    case TXmlSignResult::xsrNoKey:
        throw Exception(
            withSignCause(QStringLiteral("[TSignerNFSEDocument] Erro ao criar a chave do CSP.")));
    case TXmlSignResult::xsrFailed:
        throw Exception(withSignCause(QStringLiteral("Assinatura Falhou.")));
    case TXmlSignResult::xsrSigned:
        break;
    }

    TXmlSigner::keepLineBreaksAsReferences(doc.get(), signature);
    QString output;
    {
        const QByteArray serialised = TXmlSigner::serialise(doc.get());
        // The check builds a tree of its own: this one is not kept beside it.
        doc.reset();
        output = QString::fromUtf8(serialised);
    }
    // Line breaks added by the serialiser are stripped so the output matches the break-free text
    // that was signed. Then blanks inside the signature go, extra certificates are dropped and the
    // original declaration is restored, in that order.
    output.remove(QLatin1Char('\n'));
    output.remove(QLatin1Char('\r'));
    output = withHeader(withLastCertificateOnly(withoutSignatureBlanks(output)), header);
    // Verification runs on the final text after all trimming, so if those steps broke the
    // signature the call raises instead of returning it.
    if (!TXmlSigner::verify(output.toUtf8())) {
        throw Exception(withSignCause(
            QStringLiteral("[TSignerNFSEDocument] A assinatura produzida não pôde ser validada.")));
    }
    return output;
}

TSignerNFSEDocumentRemoteAdapter::TSignerNFSEDocumentRemoteAdapter(
    QString AStoreFolder, std::shared_ptr<TTokenLogin> ALogin)
    : FStoreFolder(std::move(AStoreFolder))
    , FLogin(std::move(ALogin)) {}

QString TSignerNFSEDocumentRemoteAdapter::doSign(const QString& AXMLContent,
                                                 const QString& ASerialNumber) {
    try {
        // A new TDigitalCertificate on each call reads the store again, so certificates added
        // after the adapter was made are found.
        const auto certificate =
            TDigitalCertificate(FStoreFolder, FLogin).getCertificateBySerial(ASerialNumber);
        QString signedXml;
        QString result;
        Sign(AXMLContent, *certificate, signedXml, result);
        // Signed text and failure text share the return value; the caller tells them apart by
        // content.
        return result == QLatin1String("OK") ? signedXml : result;
    } catch (const std::exception& AError) {
        return QStringLiteral(
                   "[SignerNFSEDocumentRemoteAdapter] Erro na Assinatura do Documento.\r") +
               exceptionMessage(AError);
    }
}
