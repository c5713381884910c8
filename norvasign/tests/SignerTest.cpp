/*
 * Tests the XML signer directly, signing NFS-e lots and hand-made documents with certificates from
 * the NSS test store. An external xmlsec1 run, trusting the test authority, decides whether each
 * output verifies. A document is signed either at a <assinatura/> placeholder, which becomes a
 * Signature element, or at a Signature it already holds. Each call reports its outcome as a result
 * text, "OK" or a prefixed failure, plus an output that stays empty on failure. Tables cover line
 * breaks and encodings, document shapes, load failures, reference limits and xmlsec causes.
 * Threaded tests check that failure causes stay with their own thread.
 */
#include "server.classes.Signer.h"

#include "NssFixture.h"
#include "QStringPrinter.h"
#include "TestFiles.h"
#include "XmlSigner.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <thread>
#include <vector>

namespace {

// Every Sign failure starts with this line. The specific cause follows it.
const QString CFailure = QStringLiteral("[SignerNFSEDocument] Erro na Assinatura do Documento.\r");
const QString CUtf8Declaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
// An enveloped-signature template whose empty URI references the whole document, using C14N,
// RSA-SHA1 and a SHA-1 digest. Cases edit its algorithm names or URI to provoke failures, or
// repeat its Reference element.
const QString CTemplate = QStringLiteral(
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
    "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
    "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\" /><Reference URI=\"\"><Transforms>"
    "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\" />"
    "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\" />"
    "<DigestValue></DigestValue></Reference></SignedInfo><SignatureValue></SignatureValue>"
    "<KeyInfo></KeyInfo></Signature>");

// Sign's two out-parameters: result holds "OK" or the failure text, and output holds the signed
// document.
struct TSigned {
    QString result;
    QString output;
};

// A new signer for each call, so nothing carries from one signing to the next inside a test.
TSigned signWith(const TCertificate& ACertificate, const QString& ADocument) {
    TSigned signedDoc;
    TSignerNFSEDocument().Sign(ADocument, ACertificate, signedDoc.output, signedDoc.result);
    return signedDoc;
}

// Looks the certificate up again on each call, by the serial the fixture gives for "company".
std::shared_ptr<const TCertificate> companyCertificate() {
    const TNssFixture& fixture = nssFixture();
    return TDigitalCertificate(fixture.storeFolder())
        .getCertificateBySerial(fixture.serial(QStringLiteral("company")));
}

TSigned sign(const QString& ADocument) {
    return signWith(*companyCertificate(), ADocument);
}

// The standard verifier's verdict, trusting the test authority.
bool xmlsec1Verifies(const QByteArray& ADocument) {
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("signed.xml"));
    writeBytes(path, ADocument);
    QProcess process;
    process.start(QStringLiteral("xmlsec1"),
                  {"--verify", "--trusted-pem", nssFixture().authorityPem(), path});
    // Only a normal exit with code 0 within 30 seconds counts as verified. A missing xmlsec1 or a
    // timeout reads as a failed check.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QString lotDocument(const char* AFile) {
    return QString::fromUtf8(
        readBytes(sourcePath(QStringLiteral("norvasign/tests/data/") + AFile)));
}

struct TDocumentCase {
    const char* name;
    const char* file;
    QString lineBreak;
    // Empty means the document is given with no XML declaration at all.
    QString declaration; // empty: none
};

void PrintTo(const TDocumentCase& ACase, std::ostream* AOut) {
    *AOut << ACase.name;
}

class SignerDocumentTest : public ::testing::TestWithParam<TDocumentCase> {};

} // namespace

// Documents with any kind of line break come back signed over what is returned.
TEST_P(SignerDocumentTest, SignsTheLotInPlaceOfThePlaceholder) {
    const TDocumentCase& test = GetParam();
    QString document = lotDocument(test.file);
    // The file's UTF-8 declaration is swapped for the case's, or removed. Then every LF becomes
    // the case's break, for example a lone "\r" in the Latin-1 case.
    document.replace(CUtf8Declaration, test.declaration);
    document.replace(QLatin1Char('\n'), test.lineBreak);

    const TSigned signedDoc = sign(document);
    ASSERT_EQ(signedDoc.result, QStringLiteral("OK"));
    const QString& output = signedDoc.output;
    // Without a declaration the output still begins with the UTF-8 one. With one, the root must
    // follow it directly, so the break after the declaration is gone.
    EXPECT_TRUE(output.startsWith(test.declaration.isEmpty() ? CUtf8Declaration
                                                             : test.declaration + "<EnviarLoteRps"))
        << output.left(80).toStdString();
    // No CR or LF survives anywhere in the output, whichever break the input used.
    EXPECT_FALSE(output.contains(QLatin1Char('\r')) || output.contains(QLatin1Char('\n')));
    EXPECT_FALSE(output.contains(QStringLiteral("<assinatura/>")));
    EXPECT_TRUE(output.contains(QStringLiteral("</LoteRps><Signature "
                                               "xmlns=\"http://www.w3.org/2000/09/xmldsig#\">")));
    EXPECT_TRUE(output.endsWith(QStringLiteral("</Signature></EnviarLoteRpsEnvio>")));
    // Everything from <SignatureValue> to the end must hold no space, so the value and the key
    // info are written without wrapping.
    const qsizetype value = output.indexOf(QStringLiteral("<SignatureValue>"));
    ASSERT_GT(value, 0);
    EXPECT_FALSE(output.mid(value).contains(QLatin1Char(' ')));
    // Accented content must come back unchanged after the round trip.
    EXPECT_TRUE(output.contains(QStringLiteral("Condomínio Edifício São João")));

    // The signer's DER certificate in Base64 on one line. It must appear exactly once.
    const QString certificate = QStringLiteral("<X509Certificate>") +
                                QString::fromLatin1(companyCertificate()->der().toBase64()) +
                                QStringLiteral("</X509Certificate>");
    EXPECT_EQ(output.count(QStringLiteral("<X509Certificate>")), 1);
    EXPECT_TRUE(output.contains(certificate));

    // xmlsec1 reads bytes, so the output is encoded as its declaration says: Latin-1 for the
    // ISO-8859-1 case and UTF-8 otherwise. The wrong encoding would change the text that was
    // digested.
    const bool latin1 = test.declaration.contains(QStringLiteral("ISO-8859-1"));
    const auto bytes = [latin1](const QString& AText) {
        return latin1 ? AText.toLatin1() : AText.toUtf8();
    };
    EXPECT_TRUE(xmlsec1Verifies(bytes(output)));
    // Changing one letter of the content must make verification fail, so the check covers the data
    // and not just the signature element.
    EXPECT_FALSE(xmlsec1Verifies(bytes(
        QString(output).replace(QStringLiteral("Bela Vista"), QStringLiteral("Bela Visto")))));
}

INSTANTIATE_TEST_SUITE_P(
    Lots, SignerDocumentTest,
    ::testing::Values(
        TDocumentCase{"one_rps_lf_utf8", "nfse-lote-um-rps.xml", "\n", CUtf8Declaration},
        TDocumentCase{"many_rps_crlf_utf8", "nfse-lote-varios-rps.xml", "\r\n", CUtf8Declaration},
        TDocumentCase{"many_rps_cr_latin1", "nfse-lote-varios-rps.xml", "\r",
                      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"},
        TDocumentCase{"one_rps_without_declaration", "nfse-lote-um-rps.xml", "\r\n", ""}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// The template with its Reference element ACount times.
QString withReferences(int ACount) {
    // 12 is the length of "</Reference>", so end is just past the closing tag. With ACount 4, four
    // identical Reference elements sit inside SignedInfo.
    const qsizetype start = CTemplate.indexOf(QStringLiteral("<Reference"));
    const qsizetype end = CTemplate.indexOf(QStringLiteral("</Reference>")) + 12;
    return CTemplate.left(start) + CTemplate.mid(start, end - start).repeated(ACount) +
           CTemplate.mid(end);
}

struct TShapeCase {
    const char* name;
    QString document;
    QStringList expected; // texts the signed output holds
};

void PrintTo(const TShapeCase& ACase, std::ostream* AOut) {
    *AOut << ACase.name;
}

// Expected texts show the following. An existing Signature is filled where it stands and a later
// placeholder collapses to "<Outro/>". Content after the signature and spaces in values stay. Of
// two placeholders the second becomes a template with empty SignatureValue and KeyInfo. Raw line
// breaks in values are dropped while character references are kept. Four references are accepted.
class SignerShapeTest : public ::testing::TestWithParam<TShapeCase> {};

// The first XMLDSig signature is signed and the rest of the document keeps its text.
TEST_P(SignerShapeTest, SignsTheFirstSignatureAndKeepsTheRest) {
    const TSigned signedDoc = sign(GetParam().document);
    ASSERT_EQ(signedDoc.result, QStringLiteral("OK"));
    for (const QString& text : GetParam().expected) {
        EXPECT_TRUE(signedDoc.output.contains(text)) << signedDoc.output.toStdString();
    }
    EXPECT_FALSE(signedDoc.output.contains(QStringLiteral("<assinatura/>")));
    // The documents are handed to xmlsec1 encoded as UTF-8.
    EXPECT_TRUE(xmlsec1Verifies(signedDoc.output.toUtf8()));
}

// In the prefixed case, the Signature start tag becomes "<ds:Signature>". Every "<" then gains
// "ds:", which turns "</" into "<ds:/", fixed to "</ds:", and turns "<ds:Signature>" into
// "<ds:ds:Signature>", collapsed back.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SignerShapeTest,
    ::testing::Values(
        TShapeCase{"existing_signature_and_placeholder",
                   "<Lote><Rps>Serviço</Rps>" + CTemplate + "<Outro><assinatura/></Outro></Lote>",
                   {"<Rps>Serviço</Rps><Signature xmlns=", "</Signature><Outro/></Lote>"}},
        TShapeCase{"prefixed_signature_without_placeholder",
                   "<Lote xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><Rps>a b</Rps>" +
                       QString(CTemplate)
                           .replace("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">",
                                    "<ds:Signature>")
                           .replace("<", "<ds:")
                           .replace("<ds:/", "</ds:")
                           .replace("<ds:ds:", "<ds:") +
                       "</Lote>",
                   {"<Rps>a b</Rps><ds:Signature>", "<ds:SignatureValue>"}},
        TShapeCase{"content_after_the_signature",
                   "<Lote><A>x</A><assinatura/><Depois>texto com espaços</Depois></Lote>",
                   {"</Signature><Depois>texto com espaços</Depois></Lote>"}},
        TShapeCase{
            "second_placeholder_stays_unsigned",
            "<Lote><assinatura/><B>um dois</B><C><assinatura/></C></Lote>",
            {"<B>um dois</B><C><Signature xmlns=", "<SignatureValue/><KeyInfo/></Signature></C>"}},
        TShapeCase{"line_breaks_inside_values",
                   "<Lote><D>linha um\r\nlinha dois\nlinha três</D><assinatura/></Lote>",
                   {"<D>linha umlinha doislinha três</D>"}},
        // Line breaks given as references stay references: the output has no raw
        // line break and still holds what was signed.
        TShapeCase{"line_breaks_as_references",
                   "<Lote><A>um&#10;dois&#13;&#10;três &lt;&amp;&gt;</A><B c=\"x&#10;y&#13;z\"/>"
                   "<assinatura/></Lote>",
                   {"<A>um&#10;dois&#13;&#10;três &lt;&amp;&gt;</A><B c=\"x&#10;y&#13;z\"/>"
                    "<Signature"}},
        TShapeCase{"references_up_to_the_limit",
                   "<Lote><A>1</A>" + withReferences(4) + "</Lote>",
                   {"<A>1</A><Signature xmlns="}}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

struct TFailureCase {
    const char* name;
    QString document;
    // For these cases the signer's common prefix, CFailure, comes before this text.
    QString message; // after the signer's prefix
};

void PrintTo(const TFailureCase& ACase, std::ostream* AOut) {
    *AOut << ACase.name;
}

class SignerFailureTest : public ::testing::TestWithParam<TFailureCase> {};

// Every failure gives the common prefix plus the case's message and leaves output empty.
TEST_P(SignerFailureTest, ReportsAndReturnsNoDocument) {
    const TSigned signedDoc = sign(GetParam().document);
    EXPECT_EQ(signedDoc.result, CFailure + GetParam().message);
    EXPECT_TRUE(signedDoc.output.isEmpty());
}

// Load failures quote the document that could not be loaded.
const QString CLoadFailure =
    QStringLiteral("[TSignerNFSEDocument] Não foi possível carregar o arquivo: ");
// Declares an external entity naming a local file. It must be refused at load rather than
// resolved.
const QString CExternalEntity = QStringLiteral(
    "<?xml version=\"1.0\"?><!DOCTYPE Lote [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
    "<Lote>&x;</Lote>");
// Nests entities so that &b; would expand to eight copies of a 10-character &a;, that is 80
// characters. It must be refused at load rather than expanded.
const QString CExpandingEntities = QStringLiteral(
    "<!DOCTYPE Lote [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
    "<Lote>&b;</Lote>");

// The not-well-formed case shows the quoted document loses its CRLF. Five references go past the
// limit of four. A document with neither a placeholder nor a Signature is refused.
INSTANTIATE_TEST_SUITE_P(
    Failures, SignerFailureTest,
    ::testing::Values(
        TFailureCase{"not_xml", "isto não é XML", CLoadFailure + "isto não é XML"},
        TFailureCase{"not_well_formed_quoted_without_line_breaks", "<Lote>\r\n<A></Lote>",
                     CLoadFailure + "<Lote><A></Lote>"},
        TFailureCase{"external_entity", CExternalEntity, CLoadFailure + CExternalEntity},
        TFailureCase{"internal_entities", CExpandingEntities, CLoadFailure + CExpandingEntities},
        TFailureCase{"references_beyond_the_limit",
                     "<Lote><A>1</A>" + withReferences(5) + "</Lote>",
                     "[TSignerNFSEDocument] A assinatura do documento tem mais de 4 referências."},
        TFailureCase{"no_placeholder_nor_signature", "<Lote><A>1</A></Lote>",
                     "[TSignerNFSEDocument] É preciso carregar o template antes de assinar."}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// Past libxml2's default limits (10 MB in one text node): both parses must take it.
TEST(SignerTest, SignsALargeDocument) {
    // 12,000,000 characters in one text node, above the 10 MB limit named above. The output must
    // hold the whole node unchanged before the Signature.
    const QString text(12 * 1000 * 1000, u'x');
    const TSigned signedDoc = sign("<Lote><A>" + text + "</A><assinatura/></Lote>");
    ASSERT_EQ(signedDoc.result, QStringLiteral("OK"));
    EXPECT_TRUE(signedDoc.output.contains("<Lote><A>" + text + "</A><Signature"));
}

// The check of a signed document says why it failed.
TEST(SignerTest, FailedCheckNamesItsCause) {
    const TSigned signedDoc = sign("<Lote><A>1</A><assinatura/></Lote>");
    ASSERT_EQ(signedDoc.result, QStringLiteral("OK"));
    QByteArray altered = signedDoc.output.toUtf8();
    altered.replace("<A>1</A>", "<A>2</A>");
    EXPECT_FALSE(TXmlSigner::verify(altered));
    EXPECT_FALSE(TXmlSigner::lastErrorText().isEmpty());
    EXPECT_FALSE(TXmlSigner::verify(signedDoc.output.toUtf8().chopped(3)));
    EXPECT_TRUE(TXmlSigner::lastErrorText().startsWith(
        QStringLiteral("O documento assinado não pôde ser lido: linha 1: ")))
        << TXmlSigner::lastErrorText().toStdString();
}

TEST(SignerTest, CertificateWithoutReachableKeyGivesNoDocument) {
    // Rebuilt from the DER alone, the certificate has no private key, so Sign fails when it
    // creates the key.
    const auto publicOnly = TCertificate::fromDer(companyCertificate()->der());
    const TSigned signedDoc = signWith(*publicOnly, lotDocument("nfse-lote-um-rps.xml"));
    EXPECT_EQ(signedDoc.result,
              CFailure + QStringLiteral("[TSignerNFSEDocument] Erro ao criar a chave do CSP."));
    EXPECT_TRUE(signedDoc.output.isEmpty());
}

// xmlsec refuses a private key of another type than the certificate's: the copies
// of both halves made for it must not leak, and xmlsec's cause is reported.
TEST(SignerTest, KeyPairOfDifferentTypesIsRefusedWithItsCause) {
    const auto company = companyCertificate();
    const auto ec = TCertificate::fromDer(readBytes(nssFixture().ecCertificateDer()));
    // Pairs a copy of the EC certificate with a copy of the company's private key. Each copy is
    // held by the smart pointer wrapped around it.
    const TCertificate mismatched(nullptr, TCertPtr(CERT_DupCertificate(ec->nssCertificate())),
                                  TPrivateKeyPtr(SECKEY_CopyPrivateKey(company->privateKey())));
    const TSigned signedDoc = signWith(mismatched, lotDocument("nfse-lote-um-rps.xml"));
    const QString noKey = QStringLiteral("[TSignerNFSEDocument] Erro ao criar a chave do CSP.\r");
    EXPECT_TRUE(signedDoc.result.startsWith(CFailure + noKey)) << signedDoc.result.toStdString();
    // The failure names the xmlsec function that refused the pair.
    EXPECT_TRUE(signedDoc.result.contains(QStringLiteral("xmlSecNssPKIAdoptKey")));
    EXPECT_TRUE(signedDoc.output.isEmpty());
}

struct TSignCauseCase {
    const char* name;
    QString from; // template text replaced
    QString to;
    QString cause; // a text of the cause
};

void PrintTo(const TSignCauseCase& ACase, std::ostream* AOut) {
    *AOut << ACase.name;
}

// A one-element lot followed by the template with from replaced by to.
QString lotSignedAs(const TSignCauseCase& ACase) {
    return QStringLiteral("<Lote><A>1</A>") + QString(CTemplate).replace(ACase.from, ACase.to) +
           QStringLiteral("</Lote>");
}

// A signing failure inside xmlsec gives this prefix, followed by xmlsec's cause.
const QString CSignFailed = CFailure + QStringLiteral("Assinatura Falhou.\r");

// Each case's cause differs from the one before it: a cause kept from an earlier
// call would show.
const TSignCauseCase CSignCauses[] = {
    {"signature_method_not_allowed", "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
     "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512",
     "transform is disabled: href=http://www.w3.org/2001/04/xmldsig-more#rsa-sha512"},
    {"digest_method_not_allowed", "http://www.w3.org/2000/09/xmldsig#sha1\" />",
     "http://www.w3.org/2001/04/xmldsig-more#md5\" />",
     "href=http://www.w3.org/2001/04/xmldsig-more#md5"},
    {"reference_to_a_file", "URI=\"\"", "URI=\"file:///etc/hostname\"",
     "invalid URI type: uri=file:///etc/hostname"},
    {"reference_to_a_missing_id", "URI=\"\"", "URI=\"#nada\"", "xpointer(id('nada'))"}};

class SignerCauseTest : public ::testing::TestWithParam<TSignCauseCase> {};

// The cause follows the prefix on one line, with no CR or LF, and output stays empty.
TEST_P(SignerCauseTest, FailedSignatureCarriesXmlsecCause) {
    const TSigned signedDoc = sign(lotSignedAs(GetParam()));
    EXPECT_TRUE(signedDoc.result.startsWith(CSignFailed)) << signedDoc.result.toStdString();
    const QString cause = signedDoc.result.mid(CSignFailed.size());
    EXPECT_TRUE(cause.contains(GetParam().cause)) << cause.toStdString();
    EXPECT_FALSE(cause.contains(QLatin1Char('\r')) || cause.contains(QLatin1Char('\n')));
    EXPECT_TRUE(signedDoc.output.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Causes, SignerCauseTest, ::testing::ValuesIn(CSignCauses),
                         [](const auto& AInfo) { return std::string(AInfo.param.name); });

// Sessions sign on threads of their own at once: each failure names its own cause.
TEST(SignerTest, FailuresOnParallelThreadsKeepTheirOwnCause) {
    // The latch holds both threads until each has arrived, so their 1000 rounds overlap. Thread 0
    // uses the disallowed signature method and thread 1 the disallowed digest, so a cause crossing
    // threads would fail the check below.
    const auto certificate = companyCertificate();
    std::array<QStringList, 2> results;
    std::latch start(results.size());
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < results.size(); ++index) {
        threads.emplace_back([&certificate, &results, &start, index] {
            start.arrive_and_wait();
            for (int round = 0; round < 1000; ++round) {
                results[index].append(
                    signWith(*certificate, lotSignedAs(CSignCauses[index])).result);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t index = 0; index < results.size(); ++index) {
        for (const QString& result : results[index]) {
            ASSERT_TRUE(result.startsWith(CSignFailed) && result.contains(CSignCauses[index].cause))
                << result.toStdString();
        }
    }
}
