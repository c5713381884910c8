// Signed documents per second and latency of the running Norvasign server, driven
// over loopback by 1, 8 and 64 concurrent sessions, next to the raw RSA-2048
// signature rate of the same key through NSS measured in the same run.
#include "NssFixture.h"
#include "RemoteClient.h"
#include "SignBench.h"
#include "TestFiles.h"
#include "server.classes.Signer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Raw private-key signatures of a SHA-1 digest per second on AThreads threads.
double rawSignRate(SECKEYPrivateKey* AKey, int AThreads, double ASeconds) {
    // run adds up calls and wall seconds over all threads, so the rate is total signatures divided
    // by elapsed time.
    TCount count;
    run(
        AThreads, ASeconds, [AKey] { rawSign(AKey); }, count);
    return count.calls / count.seconds;
}

// Latencies are in milliseconds. docsPerSecond counts every completed call, failed ones included.
struct TLoadResult {
    double docsPerSecond = 0;
    double p50 = 0;
    double p99 = 0;
    long failures = 0;
};

// ASessions sessions each signing ADocument in a loop for ASeconds.
TLoadResult drive(int APort, int ASessions, const QString& ADocument, const QString& ASerial,
                  double ASeconds) {
    // latencies is shared and guarded by lock, while failures is atomic so it can be counted per
    // call without locking.
    std::mutex lock;
    std::vector<double> latencies;
    std::atomic<long> failures{0};
    const auto start = TClock::now();
    const auto end = start + std::chrono::duration<double>(ASeconds);
    std::vector<std::thread> sessions;
    for (int i = 0; i < ASessions; ++i) {
        // Each session has its own client and keeps its latencies in a local vector. It merges
        // them under the lock once, at the end, so the lock is never taken inside the timed loop.
        sessions.emplace_back([&] {
            std::vector<double> mine;
            TRemoteClient client(QStringLiteral("127.0.0.1"), APort);
            while (TClock::now() < end) {
                const auto before = TClock::now();
                const QString result =
                    client.call(QStringLiteral("TSMSignService"), QStringLiteral("SignDocument"),
                                {ADocument, ASerial});
                mine.push_back(
                    std::chrono::duration<double, std::milli>(TClock::now() - before).count());
                // A reply that is not an XML document counts as a failure, but its latency is
                // still recorded.
                if (!result.startsWith(QStringLiteral("<?xml"))) {
                    ++failures;
                }
            }
            const std::lock_guard guard(lock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& session : sessions) {
        session.join();
    }
    const double elapsed = std::chrono::duration<double>(TClock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    // Nearest-rank percentile: the index is share times count, capped at the last element. With
    // 200 samples, 0.99 gives index 198 and 0.50 gives index 100. With no samples it gives 0.
    const auto at = [&latencies](double AShare) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1,
                                        static_cast<std::size_t>(AShare * latencies.size()))];
    };
    // Throughput divides the recorded calls by the elapsed time, which includes thread start-up
    // and join.
    return {latencies.size() / elapsed, at(0.50), at(0.99), failures.load()};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QString serverProgram = qEnvironmentVariable("SUITE_BUILD_DIR") + "/bin/Norvasign";
    const TNssFixture& fixture = nssFixture();
    const QString serial = fixture.serial("company");

    // The server as installed: its own folder with its configuration, the user's store
    // where the user's database lives.
    QTemporaryDir work;
    // A private HOME whose .pki/nssdb links to the fixture's store, so the server finds the test
    // keys as the user's database.
    QDir(work.path()).mkpath("home/.pki");
    QFile::link(fixture.storeFolder(), work.filePath("home/.pki/nssdb"));
    QDir(work.path()).mkpath("server");
    QFile::copy(serverProgram, work.filePath("server/Norvasign"));
    // Port 0 lets the system choose the port. The chosen port is then read from the server's
    // standard error.
    writeBytes(work.filePath("server/Norvasign.ini"), "[CONFIGURACAO]\r\nPORTA=0\r\n");
    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", work.filePath("home"));
    server.setProcessEnvironment(environment);
    // Makes waitForReadyRead wake on standard-error output, which is where the port message
    // appears.
    server.setReadChannel(QProcess::StandardError);
    server.start(work.filePath("server/Norvasign"), {"--headless"});
    int port = 0;
    QByteArray output;
    const auto deadline = TClock::now() + std::chrono::seconds(20);
    // Polls for up to 20 s and stops early if the server exits. Output is accumulated and searched
    // whole, because the message may arrive in pieces.
    while (port == 0 && TClock::now() < deadline && server.state() != QProcess::NotRunning) {
        server.waitForReadyRead(200);
        output += server.readAllStandardError();
        const auto match = QRegularExpression("porta (\\d+)").match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            port = match.captured(1).toInt();
        }
    }
    // A port still at 0 means a timeout, an exit, or no port message.
    if (port == 0) {
        std::fprintf(stderr, "Norvasign did not start: %s\n", output.constData());
        return 1;
    }

    const QString document = lotOfSize(5 * 1024);
    const auto certificate =
        TDigitalCertificate(fixture.storeFolder()).getCertificateBySerial(serial);
    const int cores = static_cast<int>(std::thread::hardware_concurrency());

    std::printf("5 KB document (%lld bytes), server pid %lld on port %d, %d cores\n",
                static_cast<long long>(document.toUtf8().size()),
                static_cast<long long>(server.processId()), port, cores);
    std::printf("%9s %10s %9s %9s %14s %7s %9s\n", "sessions", "docs/s", "p50 ms", "p99 ms",
                "raw signs/s", "ratio", "failures");
    // A short run with 2 sessions; its result is discarded.
    drive(port, 2, document, serial, 1.0); // warm-up
    for (const int sessions : {1, 8, 64}) {
        const TLoadResult load = drive(port, sessions, document, serial, 6.0);
        // The raw rate is taken again after each load row, on as many threads as the hardware
        // reports.
        const double raw = rawSignRate(certificate->privateKey(), cores, 3.0);
        std::printf("%9d %10.1f %9.2f %9.2f %14.1f %7.2f %9ld\n", sessions, load.docsPerSecond,
                    load.p50, load.p99, raw, load.docsPerSecond / raw, load.failures);
    }
    // Asks the server to stop, then waits up to 10 s for it.
    server.terminate();
    server.waitForFinished(10000);
    return 0;
}
