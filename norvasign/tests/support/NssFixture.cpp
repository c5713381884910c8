/*
 * Builds, in a temporary folder, a certificate authority setup and three NSS databases by running
 * openssl, certutil and pk12util as child processes whose working folder is that temporary folder,
 * so relative file names in their arguments land there. The constructor writes the OpenSSL
 * configuration and index files, makes four RSA keys at the same time, creates the databases, then
 * makes the authorities before the certificates they sign, since each certificate needs its
 * authority's key. makeCertificate records each certificate's serial and subject in maps that the
 * header's accessors read. Any failing step throws std::runtime_error with the tool's error
 * output, and nssFixture shares one instance for the whole binary.
 */
#include "NssFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// The three authorities share serial.txt and the issued folder but keep separate index files;
// unique_subject = no lets a subject be issued again, and commonName = optional lets certificates
// with no common name pass the policy. The empty dn section is there because every request names
// its subject with -subj.
const char* const CConfig = R"([ ca1 ]
dir = .
database = index-ca1.txt
new_certs_dir = issued
certificate = ca1.pem
private_key = ca1.key
serial = serial.txt
default_md = sha256
policy = any
unique_subject = no
x509_extensions = leaf
[ ca2 ]
dir = .
database = index-ca2.txt
new_certs_dir = issued
certificate = ca2.pem
private_key = ca2.key
serial = serial.txt
default_md = sha256
policy = any
unique_subject = no
x509_extensions = leaf
[ ca3 ]
dir = .
database = index-ca3.txt
new_certs_dir = issued
certificate = ca3.pem
private_key = ca3.key
serial = serial.txt
default_md = sha256
policy = any
unique_subject = no
x509_extensions = leaf
[ any ]
commonName = optional
[ leaf ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation, keyEncipherment
[ req ]
distinguished_name = dn
[ dn ]
[ authority ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
)";

// QFile's WriteOnly mode truncates an existing file; a file that cannot be opened, or a write
// shorter than the text, throws. An empty text still creates the file, which openssl ca needs for
// its index.
void writeText(const QString& APath, const QByteArray& AText) {
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(AText) != AText.size()) {
        throw std::runtime_error("cannot write " + APath.toStdString());
    }
}

} // namespace

TNssFixture::TNssFixture() {
    if (!FDir.isValid()) {
        throw std::runtime_error("no temporary folder");
    }
    // new_certs_dir in the configuration points here, and openssl ca expects it to exist.
    QDir(FDir.path()).mkpath(QStringLiteral("issued"));
    writeText(FDir.filePath(QStringLiteral("ca.cnf")), CConfig);
    writeText(FDir.filePath(QStringLiteral("index-ca1.txt")), {});
    writeText(FDir.filePath(QStringLiteral("index-ca2.txt")), {});
    writeText(FDir.filePath(QStringLiteral("index-ca3.txt")), {});
    // Key generation is most of the fixture's time: the keys are made side by side.
    std::vector<std::unique_ptr<QProcess>> keys;
    // The four processes run at once, and waiting only starts once all have been launched.
    for (const char* key : {"ka", "kb", "kc", "kd"}) {
        keys.push_back(std::make_unique<QProcess>());
        keys.back()->setWorkingDirectory(FDir.path());
        keys.back()->start(QStringLiteral("openssl"),
                           {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                            "-out", QString(key) + ".key"});
    }
    // Each key gets up to 60 seconds; the first one that fails or times out throws with its own
    // error output.
    for (const auto& key : keys) {
        if (!key->waitForFinished(60000) || key->exitStatus() != QProcess::NormalExit ||
            key->exitCode() != 0) {
            throw std::runtime_error(
                "openssl genpkey failed: " +
                QString::fromLocal8Bit(key->readAllStandardError()).toStdString());
        }
    }
    // Each database gets no password, which lets pk12util and the tests open it with an empty one.
    for (const QString& folder : {storeFolder(), emptyStoreFolder(), namesStoreFolder()}) {
        QDir().mkpath(folder);
        run(QStringLiteral("certutil"), {"-N", "-d", "sql:" + folder, "--empty-password"});
    }
    // An EC key's certificate, in no store.
    run(QStringLiteral("openssl"), {"req",
                                    "-x509",
                                    "-new",
                                    "-newkey",
                                    "ec",
                                    "-pkeyopt",
                                    "ec_paramgen_curve:prime256v1",
                                    "-nodes",
                                    "-keyout",
                                    "ec.key",
                                    "-outform",
                                    "DER",
                                    "-out",
                                    "ec.der",
                                    "-subj",
                                    "/CN=CHAVE EC",
                                    "-days",
                                    "7300",
                                    "-config",
                                    "ca.cnf"});
    // Authorities must come before the certificates, since makeCertificate signs with their keys
    // and imports into the store chosen for each authority.
    makeAuthority(QStringLiteral("ca1"), QStringLiteral("/O=ICP-Brasil/CN=AC TESTE NORVASIGN"));
    makeAuthority(QStringLiteral("ca2"), QStringLiteral("/O=ICP-Brasil/OU=AC SEGUNDA TESTE"));
    // OpenSSL's -subj takes a backslash before a backslash or a plus sign.
    makeAuthority(QStringLiteral("ca3"),
                  QStringLiteral("/O=ICP-Brasil/CN=AC \"ÚNICA\", TESTE\\+1"));

    // A fixed start and end keep the certificates valid for as long as the clock stays inside this
    // range.
    const QString valid = QStringLiteral("20240101000000Z");
    const QString until = QStringLiteral("20360630123456Z");
    makeCertificate("company", "ca1", "/C=BR/O=ICP-Brasil/CN=EMPRESA EXEMPLO LTDA:12345678000199",
                    "0A1B2C3D4E5F", valid, until, "ka", true);
    // Both dates lie in the past, so this certificate is already expired.
    makeCertificate("expired", "ca1", "/CN=EMPRESA VENCIDA LTDA:11111111000111", "1122",
                    "20190101000000Z", "20200101000000Z", "ka", true);
    // false imports only the certificate, with no private key in the store.
    makeCertificate("nokey", "ca1", "/CN=SEM CHAVE", "3344", valid, until, "kc", false);
    // Both certificates share key kb and differ only in the case of their common name.
    makeCertificate("lowercase", "ca1", "/CN=Empresa Caixa", "5566", valid, until, "kb", true);
    makeCertificate("uppercase", "ca1", "/CN=EMPRESA CAIXA", "7788", valid, until, "kb", true);
    // The same serial comes from two different authorities, ca1 and ca2.
    makeCertificate("twinfirst", "ca1", "/CN=GEMEA PRIMEIRA", "99AA", valid, until, "kb", true);
    makeCertificate("twinsecond", "ca2", "/CN=GEMEA SEGUNDA", "99AA", valid, until, "kd", true);
    makeCertificate("orgonly", "ca2", "/O=Organização Só", "0101", valid, until, "kd", true);
    makeCertificate("emailonly", "ca2", "/emailAddress=contato@exemplo.com.br", "0202", valid,
                    until, "kd", true);

    makeCertificate("quote", "ca3", "/CN=GAMA \"G\" ME", "0A01", valid, until, "kb", true);
    makeCertificate("comma", "ca3", "/CN=SILVA, SOUZA E CIA LTDA:12345678000199", "0A02", valid,
                    until, "kb", true);
    makeCertificate("plus", "ca3", "/CN=A\\+B SERVIÇOS", "0A03", valid, until, "kb", true);
    makeCertificate("backslash", "ca3", "/CN=BARRA \\\\ INVERTIDA", "0A04", valid, until, "kb",
                    true);
    makeCertificate("accents", "ca3", "/CN=JOSÉ DA CONCEIÇÃO <ÀÉÎÕÜ>; Ñ", "0A05", valid, until,
                    "kb", true);
    makeCertificate("lastcn", "ca3", "/CN=GRUPO \"A\"/O=EMPRESA/CN=FILIAL #2, SUL", "0A06", valid,
                    until, "kb", true);
    makeCertificate("unitonly", "ca3", "/O=ORGÃO/OU=SETOR, FILIAL\\+1", "0A07", valid, until, "kb",
                    true);
    makeCertificate("mailonly", "ca3", "/emailAddress=NFSe\\+Lote@Exemplo.com.br", "0A08", valid,
                    until, "kb", true);
}

// Only ca3 and the certificates it signs go to the names database; every other authority uses the
// main store.
QString TNssFixture::storeFor(const QString& AAuthority) const {
    return AAuthority == QLatin1String("ca3") ? namesStoreFolder() : storeFolder();
}

// Builds the path only; the file exists only for keys that makeCertificate was given.
QString TNssFixture::certificatePem(const QString& AKey) const {
    return FDir.filePath(AKey + QStringLiteral(".pem"));
}

// Waits up to 60 seconds; a timeout, a crash or a non-zero exit throws with the command line and
// its error output.
void TNssFixture::run(const QString& AProgram, const QStringList& AArguments) const {
    QProcess process;
    process.setWorkingDirectory(FDir.path());
    process.start(AProgram, AArguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error((AProgram + QLatin1Char(' ') + AArguments.join(QLatin1Char(' ')) +
                                  QStringLiteral(" failed: ") +
                                  QString::fromLocal8Bit(process.readAllStandardError()))
                                     .toStdString());
    }
}

// The authority is self-signed with the authority extensions, valid for 7300 days, and -utf8 keeps
// non-ASCII subjects; certutil then stores it under its own name with trust CT,C,C.
void TNssFixture::makeAuthority(const QString& AName, const QString& ASubject) {
    run(QStringLiteral("openssl"),
        {"req", "-x509", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", AName + ".key", "-out",
         AName + ".pem", "-subj", ASubject, "-days", "7300", "-config", "ca.cnf", "-extensions",
         "authority", "-utf8"});
    run(QStringLiteral("certutil"),
        {"-A", "-d", "sql:" + storeFor(AName), "-n", AName, "-t", "CT,C,C", "-i", AName + ".pem"});
}

void TNssFixture::makeCertificate(const QString& AKey, const QString& AAuthority,
                                  const QString& ASubject, const QString& ASerial,
                                  const QString& AStart, const QString& AEnd,
                                  const QString& APrivateKey, bool AWithKey) {
    // serial.txt is shared by all three authorities, so it is rewritten before each issue; openssl
    // ca reads the hex serial from it.
    writeText(FDir.filePath(QStringLiteral("serial.txt")), ASerial.toLatin1() + '\n');
    run(QStringLiteral("openssl"), {"req", "-new", "-key", APrivateKey + ".key", "-subj", ASubject,
                                    "-utf8", "-config", "ca.cnf", "-out", AKey + ".csr"});
    // -preserveDN keeps the subject's parts in the given order instead of the policy's, and the
    // fixed dates replace the usual validity period.
    run(QStringLiteral("openssl"), {"ca", "-batch", "-config", "ca.cnf", "-name", AAuthority,
                                    "-preserveDN", "-utf8", "-notext", "-startdate", AStart,
                                    "-enddate", AEnd, "-in", AKey + ".csr", "-out", AKey + ".pem"});
    const QString store = "sql:" + storeFor(AAuthority);
    if (AWithKey) {
        // The private key and the certificate go into a PKCS #12 file with an empty password,
        // which pk12util imports with empty file (-W) and database (-K) passwords.
        run(QStringLiteral("openssl"),
            {"pkcs12", "-export", "-inkey", APrivateKey + ".key", "-in", AKey + ".pem", "-name",
             AKey, "-passout", "pass:", "-out", AKey + ".p12"});
        run(QStringLiteral("pk12util"), {"-i", AKey + ".p12", "-d", store, "-W", "", "-K", ""});
    } else {
        // The empty trust ",," stores the certificate with no trust flags.
        run(QStringLiteral("certutil"),
            {"-A", "-d", store, "-n", AKey, "-t", ",,", "-i", AKey + ".pem"});
    }
    // Gives the serial the form of its DER integer: an odd number of hex digits gets a leading
    // zero to fill whole bytes, and a first digit of 8 or above (letters compare above digits)
    // gets "00" so the integer stays positive; "99AA" becomes "0099AA", while "1122" and "0A01"
    // stay unchanged.
    const QString der = ASerial.size() % 2 == 1 ? QLatin1Char('0') + ASerial : ASerial;
    FSerials.insert(AKey, der.at(0) >= QLatin1Char('8') ? QStringLiteral("00") + der : der);
    // Stored as passed to -subj, OpenSSL escapes included.
    FSubjects.insert(AKey, ASubject);
}

// A function-local static is built on the first call; if the constructor throws, the next call
// tries again.
const TNssFixture& nssFixture() {
    static const TNssFixture fixture;
    return fixture;
}
