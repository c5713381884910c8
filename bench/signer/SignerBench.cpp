// Documents signed per second by the sign path (certificate lookup, parse, sign,
// clean-up, check), next to the raw RSA-2048 signature rate of the same key.
#include "NssFixture.h"
#include "SignBench.h"
#include "TestFiles.h"
#include "server.classes.Signer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {} // namespace

int main() {
    const TNssFixture& fixture = nssFixture();
    const QString store = fixture.storeFolder();
    const QString serial = fixture.serial("company");
    // Each thread signs with its own handle of the key, as each sign call has.
    const auto rawSignWithOwnHandle = [&] {
        thread_local const auto certificate =
            TDigitalCertificate(store).getCertificateBySerial(serial);
        rawSign(certificate->privateKey());
    };

    std::printf("%-8s %8s %8s %10s %14s %7s\n", "document", "bytes", "threads", "docs/s",
                "raw signs/s", "ratio");
    for (const auto& [label, size, seconds] :
         {std::tuple{"5 KB", 5 * 1024, 3.0}, std::tuple{"500 KB", 500 * 1024, 4.0}}) {
        const QString document = lotOfSize(size);
        if (!TSignerNFSEDocumentRemoteAdapter(store).doSign(document, serial).startsWith("<?xml")) {
            std::fprintf(stderr, "the document was not signed\n");
            return 1;
        }
        for (int threads : {1, 2}) {
            // Short alternating slices, so that both rates see the same machine load.
            TCount docs;
            TCount raw;
            for (int slice = 0; slice < 8; ++slice) {
                run(
                    threads, seconds / 8,
                    [&] { TSignerNFSEDocumentRemoteAdapter(store).doSign(document, serial); },
                    docs);
                run(threads, seconds / 8, rawSignWithOwnHandle, raw);
            }
            const double docsRate = docs.calls / docs.seconds;
            const double rawRate = raw.calls / raw.seconds;
            std::printf("%-8s %8lld %8d %10.1f %14.1f %7.2f\n", label,
                        static_cast<long long>(document.toUtf8().size()), threads, docsRate,
                        rawRate, docsRate / rawRate);
        }
    }
    return 0;
}
