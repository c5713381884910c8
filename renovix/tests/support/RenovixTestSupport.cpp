/*
 * Backs the tests with outside helpers: a Qt application object, the Python update service run as
 * a child process, minisign keys and openssl certificates made by their command-line tools, and
 * loopback ports that refuse connections or never answer them. Failures are reported through
 * gtest's non-fatal checks. So a broken helper fails the test, which keeps running with default
 * values such as port 0.
 */
#include "RenovixTestSupport.h"

#include "TestFiles.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The bound on every wait for a child process or its output, in milliseconds.
constexpr int cWaitMs = 30000;

// A socket bound to 127.0.0.1 on a port that the system chose.
TFileDescriptor boundSocket(int& APort) {
    TFileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroed, so port 0 asks the system for a free port, and getsockname then reads back the one
    // it gave.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket.valid() ||
        ::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot bind a loopback socket";
        // On failure APort keeps its earlier value and the returned descriptor is empty.
        return {};
    }
    APort = ntohs(address.sin_port);
    return socket;
}

} // namespace

TTestApplication::TTestApplication()
    : FApplication(FArgc, FArgv) {}

TUpdateService::TUpdateService() {
    start({});
}

TUpdateService::TUpdateService(const QString& ACertificate, const QString& AKey)
    : FSecure(true) {
    start({ACertificate, AKey});
}

void TUpdateService::start(const QStringList& AExtra) {
    // The service's error output goes to the test's own, so its tracebacks show in the test log.
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start(
        qEnvironmentVariable("RENOVIX_PYTHON", QStringLiteral("python3")),
        QStringList{sourcePath(QStringLiteral("renovix/tests/update_service.py")), FRoot.path()} +
            AExtra);
    QByteArray line;
    // Reads up to the first full line, which the service writes once it listens. A 30-second
    // silence or an exited process also ends the wait.
    while (!line.contains('\n') && FProcess.waitForReadyRead(cWaitMs)) {
        line += FProcess.readAllStandardOutput();
    }
    if (!line.startsWith("PORT ")) {
        ADD_FAILURE() << "the update service did not start: " << line.toStdString();
        return;
    }
    // Takes what follows the 5 characters of "PORT ", so PORT 8123 gives 8123.
    FPort = line.mid(5).trimmed().toInt();
}

TUpdateService::~TUpdateService() {
    // The service ends when its standard input closes.
    FProcess.closeWriteChannel();
    // The service is killed only when it does not end by itself in time.
    if (!FProcess.waitForFinished(cWaitMs)) {
        FProcess.kill();
        FProcess.waitForFinished(cWaitMs);
    }
}

QString TUpdateService::url(const QString& APath) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(FSecure ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(FPort)
        .arg(APath);
}

void TUpdateService::setVersionReply(const QByteArray& AReply) {
    writeBytes(FRoot.filePath(QStringLiteral("versao.txt")), AReply);
}

QJsonObject TUpdateService::lastFields() const {
    QFile file(FRoot.filePath(QStringLiteral("pedido.json")));
    // No file yet means the service has accepted no check, so the result is an empty object; text
    // that is not JSON also gives one.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("fields"))
        .toObject();
}

TMinisignKey::TMinisignKey(const QString& AFolder, const QString& AName)
    : FPublicFile(AFolder + QLatin1Char('/') + AName + QStringLiteral(".pub"))
    , FSecretFile(AFolder + QLatin1Char('/') + AName + QStringLiteral(".key")) {
    // Generates a pair without a password (-W), overwriting any files of the same name (-f).
    EXPECT_EQ(runTool(QStringLiteral("minisign"),
                      {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-f"),
                       QStringLiteral("-p"), FPublicFile, QStringLiteral("-s"), FSecretFile}),
              0);
}

QString TMinisignKey::publicKeyLine() const {
    // The file ends with the key line, and its comment line comes first.
    const QList<QByteArray> lines = readBytes(FPublicFile).trimmed().split('\n');
    return QString::fromLatin1(lines.last().trimmed());
}

void TMinisignKey::sign(const QString& AFile, bool ALegacy) const {
    QStringList arguments{QStringLiteral("-S"),
                          QStringLiteral("-s"),
                          FSecretFile,
                          QStringLiteral("-m"),
                          AFile,
                          QStringLiteral("-x"),
                          AFile + QStringLiteral(".minisig")};
    if (ALegacy) {
        // The legacy kind signs the file itself instead of its hash.
        arguments.append(QStringLiteral("-l"));
    }
    EXPECT_EQ(runTool(QStringLiteral("minisign"), arguments), 0);
}

TTestCertificate::TTestCertificate(const QString& AFolder)
    : FCertificate(AFolder + QStringLiteral("/servidor.pem"))
    , FKey(AFolder + QStringLiteral("/servidor.key")) {
    QByteArray output;
    EXPECT_EQ(runTool(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                       FKey, QStringLiteral("-out"), FCertificate},
                      &output),
              0)
        << output.toStdString();
}

TRefusingPort::TRefusingPort()
    : FSocket(boundSocket(FPort)) {}

TSilentPort::TSilentPort()
    : FListener(boundSocket(FPort)) {
    // With a queue of one, the first waiting connection fills it and the handshakes
    // that follow go unanswered.
    if (::listen(FListener.fd(), 0) != 0) {
        ADD_FAILURE() << "cannot listen";
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(FPort));
    for (TFileDescriptor& waiting : FWaiting) {
        // Non-blocking, so each connect returns at once instead of waiting for a handshake that
        // never comes.
        waiting.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(waiting.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
}

int runTool(const QString& AProgram, const QStringList& AArguments, QByteArray* AOutput) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(AProgram, AArguments);
    // Closing standard input keeps a tool that asks for input from waiting until the timeout.
    process.closeWriteChannel();
    // A timeout, a crash or a program that never started all give -1.
    if (!process.waitForFinished(cWaitMs) || process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    if (AOutput != nullptr) {
        *AOutput = process.readAll();
    }
    return process.exitCode();
}
