/*
 * Tests TDigitalCertificate against NSS stores prepared by the shared fixture. They cover the text
 * and order of the listing and how empty, missing or unreadable databases behave. They also cover
 * how listText joins and quotes entries, how lookups normalise serials and require a private key,
 * and how subject and issuer names are rendered. Cases with several inputs are table-driven
 * through value-parameterised suites with readable case names.
 */
#include "server.classes.Signer.h"

#include "Exception.h"
#include "NssFixture.h"
#include "QStringPrinter.h"
#include "RegionalText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Every lookup failure message starts with this tag, followed by the specific reason.
const QString CLookupFailure = QStringLiteral("[Certificado] Erro ao Obter o Certificado!\r");

// Certificate times are UTC, and the listing shows them in local time through the regional
// formatter, so the expected text follows this machine's time zone.
QString expiryText(int AYear, int AMonth, int ADay, const QTime& ATime) {
    return TRegionalText::dateTimeText(
        QDateTime(QDate(AYear, AMonth, ADay), ATime, Qt::UTC).toLocalTime());
}

// An Exception becomes its message, and success becomes "no error" so it shows up as a mismatch.
// Other exception types pass through and fail the test.
QString lookupError(const QString& AFolder, const QString& ASerial) {
    try {
        TDigitalCertificate(AFolder).getCertificateBySerial(ASerial);
    } catch (const Exception& AError) {
        return AError.message();
    }
    return QStringLiteral("no error");
}

} // namespace

TEST(CertificateStoreTest, ListsEachEndEntitySubjectOnceInStoreOrder) {
    const TNssFixture& fixture = nssFixture();
    // Each entry reads subject=serial=HEX|validate=local time|issuer=issuer name, in the order the
    // store returns the certificates.
    const QStringList list = TDigitalCertificate(fixture.storeFolder()).getListSerialNumber();
    const QString validUntil = expiryText(2036, 6, 30, QTime(12, 34, 56));

    // Authorities are left out; "Empresa Caixa" is replaced in its place by the
    // later "EMPRESA CAIXA"; the expired certificate and the one without key are listed.
    const QStringList expected = {
        "EMPRESA EXEMPLO LTDA:12345678000199=serial=0A1B2C3D4E5F|validate=" + validUntil +
            "|issuer=AC TESTE NORVASIGN",
        "EMPRESA VENCIDA LTDA:11111111000111=serial=1122|validate=" +
            expiryText(2020, 1, 1, QTime(0, 0)) + "|issuer=AC TESTE NORVASIGN",
        "SEM CHAVE=serial=3344|validate=" + validUntil + "|issuer=AC TESTE NORVASIGN",
        "EMPRESA CAIXA=serial=7788|validate=" + validUntil + "|issuer=AC TESTE NORVASIGN",
        "GEMEA PRIMEIRA=serial=0099AA|validate=" + validUntil + "|issuer=AC TESTE NORVASIGN",
        "GEMEA SEGUNDA=serial=0099AA|validate=" + validUntil + "|issuer=AC SEGUNDA TESTE",
        QStringLiteral("Organização Só=serial=0101|validate=") + validUntil +
            "|issuer=AC SEGUNDA TESTE",
        "contato@exemplo.com.br=serial=0202|validate=" + validUntil + "|issuer=AC SEGUNDA TESTE",
    };
    // The comparison is of the whole list, so an extra, missing or reordered entry fails.
    EXPECT_EQ(list, expected);
}

// A folder with an empty database and a folder that does not exist both count as an empty store.
// Lookups in them report "not found", not a listing error.
TEST(CertificateStoreTest, EmptyOrMissingDatabaseIsAnEmptyStore) {
    const TNssFixture& fixture = nssFixture();
    for (const QString& folder :
         {fixture.emptyStoreFolder(), fixture.folder() + QStringLiteral("/nowhere")}) {
        EXPECT_TRUE(TDigitalCertificate(folder).getListSerialNumber().isEmpty())
            << folder.toStdString();
        EXPECT_EQ(lookupError(folder, QStringLiteral("0A1B2C3D4E5F")),
                  CLookupFailure + QStringLiteral("Certificado Digital não encontrado!"));
    }
}

TEST(CertificateStoreTest, UnreadableDatabaseFailsTheListing) {
    const QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("cert9.db")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A cert9.db of 4096 'x' bytes is not a database NSS can open, so the listing raises.
    file.write(QByteArray(4096, 'x'));
    file.close();
    try {
        TDigitalCertificate(dir.path()).getListSerialNumber();
        FAIL() << "no error";
    } catch (const Exception& AError) {
        const QString prefix = QStringLiteral("[Certificado] Erro ao Listar os Certificados.\r");
        EXPECT_TRUE(AError.message().startsWith(prefix)) << AError.what();
        // The length check makes sure a specific reason follows the tag.
        EXPECT_GT(AError.message().size(), prefix.size());
    }
}

struct TListTextCase {
    const char* name;
    QStringList entries;
    QString text;
};

// Lets GoogleTest print a failing case by its name, not as raw bytes.
void PrintTo(const TListTextCase& ACase, std::ostream* AOut) {
    *AOut << ACase.name;
}

class CertificateListTextTest : public ::testing::TestWithParam<TListTextCase> {};

TEST_P(CertificateListTextTest, JoinsAndQuotes) {
    EXPECT_EQ(TDigitalCertificate::listText(GetParam().entries), GetParam().text);
}

// Entries are joined with ';'. An entry containing a blank, tab, double quote or ';' is wrapped in
// double quotes with inner quotes doubled, e.g. A"B=v becomes "A""B=v". '|', '=' and accented
// letters never cause quoting.
INSTANTIATE_TEST_SUITE_P(Cases, CertificateListTextTest,
                         ::testing::Values(TListTextCase{"empty", {}, ""},
                                           TListTextCase{"plain",
                                                         {"A=serial=01|validate=x|issuer=B"},
                                                         "A=serial=01|validate=x|issuer=B"},
                                           TListTextCase{
                                               "blank", {"A B=v", "C=v"}, "\"A B=v\";C=v"},
                                           TListTextCase{"tab", {"A\tB=v"}, "\"A\tB=v\""},
                                           TListTextCase{"quote", {"A\"B=v"}, "\"A\"\"B=v\""},
                                           TListTextCase{"semicolon", {"A;B=v"}, "\"A;B=v\""},
                                           TListTextCase{"accents and bars stay bare",
                                                         {QStringLiteral("Só|Ação=v=w")},
                                                         QStringLiteral("Só|Ação=v=w")}),
                         [](const auto& AInfo) {
                             // GoogleTest accepts only letters, digits and '_' in test names, so
                             // "accents and bars stay bare" becomes accents_and_bars_stay_bare.
                             std::string name = AInfo.param.name;
                             for (char& ch : name) {
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

struct TLookupCase {
    const char* name;
    QString serial;
    QString subject; // empty when the lookup fails
    QString error;
};

void PrintTo(const TLookupCase& ACase, std::ostream* AOut) {
    *AOut << ACase.name;
}

class CertificateLookupTest : public ::testing::TestWithParam<TLookupCase> {};

TEST_P(CertificateLookupTest, FindsByNormalisedSerialWithItsKey) {
    const TLookupCase& test = GetParam();
    const QString folder = nssFixture().storeFolder();
    // An empty subject selects the failure branch, which compares the full lookup error.
    if (test.subject.isEmpty()) {
        EXPECT_EQ(lookupError(folder, test.serial), CLookupFailure + test.error);
        return;
    }
    const auto certificate = TDigitalCertificate(folder).getCertificateBySerial(test.serial);
    EXPECT_EQ(certificate->subjectName(), test.subject);
    // A successful lookup also hands back the private key.
    EXPECT_NE(certificate->privateKey(), nullptr);
}

const QString CNotSpecified =
    QStringLiteral("Número de Série do Certificado Digital não especificado !");
const QString CNotFound = QStringLiteral("Certificado Digital não encontrado!");

// Case and blanks anywhere are ignored, but leading zeros count: "99AA" does not find 0099AA. With
// two certificates sharing 0099AA, the first in store order is returned. Empty or all-blank input
// is reported as not specified, not as not found.
INSTANTIATE_TEST_SUITE_P(
    Cases, CertificateLookupTest,
    ::testing::Values(
        TLookupCase{"exact", "0A1B2C3D4E5F", "EMPRESA EXEMPLO LTDA:12345678000199", {}},
        TLookupCase{"lower_case", "0a1b2c3d4e5f", "EMPRESA EXEMPLO LTDA:12345678000199", {}},
        TLookupCase{
            "blanks", " \t0A 1b 2C 3d 4E 5F\r\n", "EMPRESA EXEMPLO LTDA:12345678000199", {}},
        TLookupCase{"expired", "1122", "EMPRESA VENCIDA LTDA:11111111000111", {}},
        TLookupCase{"same_serial_first_in_store", "0099aa", "GEMEA PRIMEIRA", {}},
        TLookupCase{"empty", "", {}, CNotSpecified},
        TLookupCase{"blanks_only", "   ", {}, CNotSpecified},
        TLookupCase{"unknown", "FFFF", {}, CNotFound},
        TLookupCase{"without_leading_zero", "99AA", {}, CNotFound}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// Serial 3344 appears in the listing, but the lookup refuses it because the store holds no key for
// it.
TEST(CertificateStoreTest, CertificateWithoutPrivateKeyFailsTheLookupSayingSo) {
    EXPECT_EQ(lookupError(nssFixture().storeFolder(), QStringLiteral("3344")),
              CLookupFailure +
                  QStringLiteral("O certificado não tem chave privada no repositório."));
}

TEST(CertificateStoreTest, NormalisesOnlyAsciiLettersAndBlanks) {
    // In this example the leading \x01 and blank and the trailing blank and \x1f go, the inner tab
    // stays, and a–d become upper case.
    EXPECT_EQ(TDigitalCertificate::normalisedSerial(QStringLiteral("\x01 ab\tcd \x1f")),
              QStringLiteral("AB\tCD"));
    // The accented letter is left as it is, while the ASCII z is upper-cased.
    EXPECT_EQ(TDigitalCertificate::normalisedSerial(QStringLiteral("éz")), QStringLiteral("éZ"));
}

struct TNameCase {
    const char* key;
    QString name;
};

void PrintTo(const TNameCase& ACase, std::ostream* AOut) {
    *AOut << ACase.key;
}

class CertificateNameTest : public ::testing::TestWithParam<TNameCase> {};

// Names are the attributes' own values, as certificate dialogs show them, not their
// RFC 4514 escaped text; so is the issuer's.
TEST_P(CertificateNameTest, ListsAndFindsTheAttributeValue) {
    const TNssFixture& fixture = nssFixture();
    const TDigitalCertificate store(fixture.namesStoreFolder());
    // Each key names one certificate in the fixture's names store; its serial comes from the
    // fixture, not from this table.
    const QString serial = fixture.serial(QString::fromLatin1(GetParam().key));
    const QString entry = GetParam().name + QStringLiteral("=serial=") + serial +
                          QStringLiteral("|validate=") +
                          expiryText(2036, 6, 30, QTime(12, 34, 56)) +
                          QStringLiteral("|issuer=AC \"ÚNICA\", TESTE+1");
    EXPECT_TRUE(store.getListSerialNumber().contains(entry))
        << store.getListSerialNumber().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(store.getCertificateBySerial(serial)->subjectName(), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CertificateNameTest,
    ::testing::Values(TNameCase{"quote", QStringLiteral("GAMA \"G\" ME")},
                      TNameCase{"comma", QStringLiteral("SILVA, SOUZA E CIA LTDA:12345678000199")},
                      TNameCase{"plus", QStringLiteral("A+B SERVIÇOS")},
                      TNameCase{"backslash", QStringLiteral("BARRA \\ INVERTIDA")},
                      TNameCase{"accents", QStringLiteral("JOSÉ DA CONCEIÇÃO <ÀÉÎÕÜ>; Ñ")},
                      TNameCase{"lastcn", QStringLiteral("FILIAL #2, SUL")},
                      TNameCase{"unitonly", QStringLiteral("SETOR, FILIAL+1")},
                      TNameCase{"mailonly", QStringLiteral("nfse+lote@exemplo.com.br")}),
    [](const auto& AInfo) { return std::string(AInfo.param.key); });
