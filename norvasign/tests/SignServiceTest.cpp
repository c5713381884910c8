/*
 * Tests the sign service's two calls that return text: listing the certificate store and signing
 * an NFS-e lot, both against a shared NSS test store. Each call to service() builds a new service
 * whose logger writes into this test's temporary folder. Tests check whether the log file exists
 * to see whether a call logged anything. Listing failures are logged and become an empty text.
 * Signing failures come back as the result text itself, with nothing logged. A parameter table
 * covers serial forms and failure texts, and a threaded test checks that two sessions never sign
 * with each other's certificate.
 */
#include "server.service.SMSignService.h"

#include "NssFixture.h"
#include "ProgramPath.h"
#include "QStringPrinter.h"
#include "TestFiles.h"
#include "TextEncoding.h"
#include "server.classes.Signer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Start of every adapter-level signing failure. Each line ends with a carriage return, and cases
// append their own cause after it.
const QString CAdapterFailure =
    QStringLiteral("[SignerNFSEDocumentRemoteAdapter] Erro na Assinatura do Documento.\r"
                   "[Certificado] Erro ao Obter o Certificado!\r");

// The service logs to a temporary folder.
class SignServiceTest : public ::testing::Test {
protected:
    // Removed when the test object is destroyed, so a log written by one test never shows up in
    // the next.
    QTemporaryDir FDir;

    // Tests assert this file does not exist to prove that a call wrote nothing.
    QString logPath() const { return FDir.filePath(QStringLiteral("Norvasign.log")); }
    // Each call makes a new service and logger, but all of them point at the same log path, so
    // services in one test share one file.
    TSMSignService service(const QString& AStoreFolder) const {
        return TSMSignService(AStoreFolder, TLogger(logPath(), TProgramPath::filePath()));
    }
    // Decodes the log from Windows-1252. A missing or unopenable log gives an empty string, so
    // assertions fail on the content rather than on the read.
    QString logText() const {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? TTextEncoding::fromWindows1252(file.readAll())
                                              : QString();
    }
    // The one-RPS lot read from the source tree as UTF-8. It is used whenever a case leaves its
    // document empty.
    static QString document() {
        return QString::fromUtf8(
            readBytes(sourcePath("norvasign/tests/data/nfse-lote-um-rps.xml")));
    }
    // Recovers the subject of the certificate embedded in signed output. 17 is the length of
    // "<X509Certificate>", so start lands on the first Base64 character and end on the closing
    // tag. The Base64 text between them is decoded to DER and parsed.
    static QString signedBy(const QString& AOutput) {
        const qsizetype start = AOutput.indexOf("<X509Certificate>") + 17;
        const qsizetype end = AOutput.indexOf("</X509Certificate>");
        const auto certificate = TCertificate::fromDer(
            QByteArray::fromBase64(AOutput.mid(start, end - start).toLatin1()));
        return certificate->subjectName();
    }
};

} // namespace

// Compares against listText over the store's own serial list, so the entry format is checked once.
// Entries are quoted and joined by ";". An empty store gives an empty string, and a successful
// listing creates no log.
TEST_F(SignServiceTest, ListsTheStoreAsQuotedEntries) {
    const TNssFixture& fixture = nssFixture();
    const QString text = service(fixture.storeFolder()).getListCertificate();
    EXPECT_EQ(text, TDigitalCertificate::listText(
                        TDigitalCertificate(fixture.storeFolder()).getListSerialNumber()));
    EXPECT_TRUE(
        text.startsWith("\"EMPRESA EXEMPLO LTDA:12345678000199=serial=0A1B2C3D4E5F|validate="));
    EXPECT_TRUE(text.contains("|issuer=AC SEGUNDA TESTE\";\"contato@exemplo.com.br=serial=0202|"));
    EXPECT_EQ(service(fixture.emptyStoreFolder()).getListCertificate(), QString());
    EXPECT_FALSE(QFile::exists(logPath()));
}

// A cert9.db of 4096 'x' bytes cannot be opened as a database, so listing fails. The service
// returns empty text and logs both the business-layer and the certificate-layer message, with the
// ERRO level marker.
TEST_F(SignServiceTest, ListingFailureIsLoggedAndGivesAnEmptyText) {
    const QTemporaryDir dir;
    writeBytes(dir.filePath("cert9.db"), QByteArray(4096, 'x'));
    EXPECT_EQ(service(dir.path()).getListCertificate(), QString());
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[Negócio] Erro ao obter a lista de certificados.\r"
                                            "[Certificado] Erro ao Listar os Certificados.\r")))
        << log.toStdString();
    EXPECT_TRUE(log.contains("   ERRO   "));
}

// A log that cannot be written leaves the method's text as it is.
TEST_F(SignServiceTest, UnwritableLogStillGivesTheEmptyText) {
    const QTemporaryDir dir;
    writeBytes(dir.filePath("cert9.db"), QByteArray(4096, 'x'));
    // Seeds the log with known bytes, then removes every write permission so that the logger's
    // write fails.
    writeBytes(logPath(), "antes\r\n");
    QFile::setPermissions(logPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    // Starts non-empty, so the check below shows the call really assigned the empty text.
    QString result = QStringLiteral("no result");
    EXPECT_NO_THROW(result = service(dir.path()).getListCertificate());
    EXPECT_EQ(result, QString());
    // The seeded bytes are intact: the failed write neither truncated nor appended to the file.
    EXPECT_EQ(readBytes(logPath()), QByteArray("antes\r\n"));
}

struct TSignCase {
    const char* name;
    QString serial;
    // For document, empty means the one-RPS lot. For result, a trailing U+2026 marks a prefix
    // match.
    QString document; // empty: the one-RPS lot
    QString result;   // empty: a signed document; else the text, or its beginning with "…"
};

// Prints only the name, so gtest messages name the case instead of dumping its texts.
void PrintTo(const TSignCase& ACase, std::ostream* AOut) {
    *AOut << ACase.name;
}

class SignDocumentTest : public SignServiceTest, public ::testing::WithParamInterface<TSignCase> {};

// Chooses the check by the expected result: empty means a signed lot by the company certificate, a
// trailing "…" means a prefix, and anything else means the exact text. No case may log.
TEST_P(SignDocumentTest, ReturnsTheDocumentOrTheFailureTextWithoutLogging) {
    const TSignCase& test = GetParam();
    const QString result =
        service(nssFixture().storeFolder())
            .SignDocument(test.document.isEmpty() ? document() : test.document, test.serial);
    if (test.result.isEmpty()) {
        EXPECT_TRUE(
            result.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><EnviarLoteRpsEnvio"));
        EXPECT_EQ(signedBy(result), "EMPRESA EXEMPLO LTDA:12345678000199");
    } else if (test.result.endsWith(QChar(0x2026))) {
        // chopped(1) drops the U+2026 marker, leaving only the prefix to compare.
        EXPECT_TRUE(result.startsWith(test.result.chopped(1))) << result.toStdString();
    } else {
        EXPECT_EQ(result, test.result);
    }
    EXPECT_FALSE(QFile::exists(logPath()));
}

// The lower-case serial with blanks still signs with certificate 0A1B2C3D4E5F, so lookup tolerates
// case and blanks. The keyless case checks only the adapter prefix. The not_xml failure comes from
// the signer itself, with its own prefix instead of the adapter's.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignDocumentTest,
    ::testing::Values(
        TSignCase{"serial_in_lower_case_with_blanks", " 0a 1b 2c 3d 4e 5f ", {}, {}},
        TSignCase{"unknown_serial",
                  "ABCDEF",
                  {},
                  CAdapterFailure + "Certificado Digital não encontrado!"},
        TSignCase{"empty_serial",
                  "",
                  {},
                  CAdapterFailure + "Número de Série do Certificado Digital não especificado !"},
        TSignCase{"certificate_without_key", "3344", {}, CAdapterFailure + QChar(0x2026)},
        TSignCase{"not_xml", "0A1B2C3D4E5F", "não é XML",
                  "[SignerNFSEDocument] Erro na Assinatura do Documento.\r[TSignerNFSEDocument] "
                  "Não foi possível carregar o arquivo: não é XML"}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// Two sessions at once, each with its own certificate, each gets its own document.
TEST_F(SignServiceTest, ConcurrentSessionsSignWithTheirOwnCertificates) {
    const TNssFixture& fixture = nssFixture();
    const QString lot = document();
    const QStringList keys = {"company", "uppercase"};
    QStringList results[2];
    std::vector<std::thread> sessions;
    for (int session = 0; session < 2; ++session) {
        // Each thread builds its own service and signs eight times. results[session] is written
        // only by its own thread, so no lock is needed before join.
        sessions.emplace_back([&, session] {
            TSMSignService signer = service(fixture.storeFolder());
            for (int call = 0; call < 8; ++call) {
                results[session].append(signer.SignDocument(lot, fixture.serial(keys[session])));
            }
        });
    }
    for (std::thread& session : sessions) {
        session.join();
    }
    for (int session = 0; session < 2; ++session) {
        for (const QString& result : results[session]) {
            ASSERT_TRUE(result.startsWith("<?xml")) << result.left(200).toStdString();
            // section('=', -1) keeps the text after the last '=' of the fixture's subject, which
            // must equal the subject name of the certificate embedded in every result.
            EXPECT_EQ(signedBy(result), fixture.subject(keys[session]).section('=', -1));
        }
    }
}
