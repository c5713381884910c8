#include "server.classes.Signer.h"

#include "Exception.h"
#include "NssFixture.h"
#include "QStringPrinter.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const QString CLookupFailure = QStringLiteral("[Certificado] Erro ao Obter o Certificado!\r");

// The fixture's store with a module registered in it whose token holds nothing and
// fails as FAULTY_PKCS11_FAULT says.
class TFaultyTokenStore final {
public:
    explicit TFaultyTokenStore(const QString& AModule) {
        if (!FDir.isValid()) {
            throw std::runtime_error("no temporary folder");
        }
        const QDir source(nssFixture().storeFolder());
        for (const QString& name : source.entryList(QDir::Files)) {
            if (!QFile::copy(source.filePath(name), FDir.filePath(name))) {
                throw std::runtime_error("cannot copy " + name.toStdString());
            }
        }
        // Registered by hand: modutil would load the module, and a sanitizer build's
        // module cannot be loaded into a program built without the sanitizer.
        const QString modules = FDir.filePath(QStringLiteral("pkcs11.txt"));
        writeBytes(modules,
                   readBytes(modules) + "library=" + AModule.toUtf8() + "\nname=Falho\n\n");
    }

    QString folder() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
};

// The token's fault while it lives.
class TFault final {
public:
    explicit TFault(const QByteArray& ASetting) {
        if (!ASetting.isEmpty()) {
            qputenv("FAULTY_PKCS11_FAULT", ASetting);
        }
    }
    ~TFault() { qunsetenv("FAULTY_PKCS11_FAULT"); }
    TFault(const TFault&) = delete;
    TFault& operator=(const TFault&) = delete;
};

struct TFaultCase {
    const char* name;
    QByteArray fault;
    QString error; // after the lookup's tag
};

void PrintTo(const TFaultCase& ACase, std::ostream* AOut) {
    *AOut << ACase.name;
}

// Built on first use: NSS keeps a store's modules loaded for the process.
const TFaultyTokenStore& faultyStore() {
    static const TFaultyTokenStore store(qEnvironmentVariable("FAULTY_PKCS11_MODULE"));
    return store;
}

QString lookupError(const QString& ASerial) {
    try {
        TDigitalCertificate(faultyStore().folder()).getCertificateBySerial(ASerial);
    } catch (const Exception& AError) {
        return AError.message();
    }
    return QStringLiteral("no error");
}

class FaultyTokenTest : public ::testing::TestWithParam<TFaultCase> {};

} // namespace

// A serial found nowhere reads as not found only when every token could be searched.
TEST_P(FaultyTokenTest, SearchFailureOfATokenIsReported) {
    const TFault fault(GetParam().fault);
    EXPECT_EQ(lookupError(QStringLiteral("FFFF")), CLookupFailure + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyTokenTest,
    ::testing::Values(
        TFaultCase{"none", {}, "Certificado Digital não encontrado!"},
        TFaultCase{"search_start", "C_FindObjectsInit=0x30",
                   "Erro CKR_DEVICE_ERROR (0x30) do módulo PKCS #11 no token \"Token Falho\"."},
        TFaultCase{"search", "C_FindObjects=0x32",
                   "Erro CKR_DEVICE_REMOVED (0x32) do módulo PKCS #11 no token \"Token Falho\"."},
        TFaultCase{"session", "C_OpenSession=0xB1",
                   "Erro CKR_SESSION_COUNT (0xb1) do módulo PKCS #11 no token \"Token Falho\"."},
        TFaultCase{"vendor_code", "C_FindObjectsInit=0x80000123",
                   "Erro 0x80000123 do módulo PKCS #11 no token \"Token Falho\"."}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// A failing token neither hides the database's certificates nor stops the listing.
TEST(FaultyTokenStoreTest, DatabaseCertificatesStayInReachBesideAFailingToken) {
    const TFault fault("C_FindObjectsInit=0x30");
    const TDigitalCertificate store(faultyStore().folder());
    const auto certificate = store.getCertificateBySerial(nssFixture().serial("company"));
    EXPECT_EQ(certificate->subjectName(), QStringLiteral("EMPRESA EXEMPLO LTDA:12345678000199"));
    EXPECT_EQ(store.getListSerialNumber(),
              TDigitalCertificate(nssFixture().storeFolder()).getListSerialNumber());
}
