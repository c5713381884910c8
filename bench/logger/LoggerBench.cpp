// Cost of one log call against log files of growing size, next to the cost of
// reading and rewriting a file of the same size through a sibling file (the
// floor that any read-append-rewrite log pays), measured in the same run.
#include "ProgramPath.h"
#include "Server.utils.Logger.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <chrono>
#include <clocale>
#include <cstdio>

namespace {

using TClock = std::chrono::steady_clock;

// Builds a chunk of at least 1 MiB by repeating the sample line, then writes exactly ASize bytes,
// cutting the last piece short; for 1 KB that is one 1024-byte write ending mid-line. Truncate
// makes each case start from an empty file.
void fillLog(const QString& APath, qint64 ASize) {
    QFile file(APath);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const QByteArray line = "Linha de registro anterior com texto de exemplo 0123456789\r\n";
    QByteArray chunk;
    while (chunk.size() < (1 << 20)) {
        chunk += line;
    }
    qint64 written = 0;
    while (written < ASize) {
        const qint64 n = qMin<qint64>(chunk.size(), ASize - written);
        file.write(chunk.constData(), n);
        written += n;
    }
}

// Reads the whole file, appends a marker and writes it back through QSaveFile, which writes a
// sibling temporary file and renames it over the original on commit; returns the milliseconds from
// open to commit.
double rewriteOnce(const QString& APath) {
    const auto start = TClock::now();
    QFile in(APath);
    in.open(QIODevice::ReadOnly);
    QByteArray content = in.readAll();
    in.close();
    content += "### FIM ###\r\r\n";
    QSaveFile out(APath);
    out.open(QIODevice::WriteOnly);
    out.write(content);
    out.commit();
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

} // namespace

int main() {
    std::setlocale(LC_ALL, "");
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("Norvasign"));
    QFile::copy(TProgramPath::filePath(), program);
    const QString log = dir.filePath(QStringLiteral("Norvasign.log"));
    const TLogger logger = TLogger::besideProgram(program);
    const QString reference = dir.filePath(QStringLiteral("reference.log"));

    struct TCase {
        const char* name;
        qint64 size;
        int calls;
    };
    // Call counts shrink as the file grows: 300 calls at 1 KB, 60 at 1 MB, 4 at 100 MB.
    const TCase cases[] = {{"1 KB", 1024, 300}, {"1 MB", 1 << 20, 60}, {"100 MB", 100 << 20, 4}};
    std::printf("%-8s %14s %16s %8s\n", "log size", "ms per log", "ms per rewrite", "ratio");
    for (const TCase& item : cases) {
        fillLog(log, item.size);
        fillLog(reference, item.size);
        // One untimed log call and one rewrite per case, so first-call costs stay out of the
        // averages.
        logger.log(TLogLevel::llInfo, QStringLiteral("aquecimento"));
        rewriteOnce(reference);

        double logMs = 0;
        double rewriteMs = 0;
        // Each pass times one log call and then one rewrite. Both files grow a little with every
        // pass.
        for (int i = 0; i < item.calls; ++i) {
            const auto start = TClock::now();
            logger.log(TLogLevel::llError,
                       QStringLiteral("[Negócio] Erro ao Assinar a Nota Fiscal.\rmensagem"));
            logMs += std::chrono::duration<double, std::milli>(TClock::now() - start).count();
            rewriteMs += rewriteOnce(reference);
        }
        logMs /= item.calls;
        rewriteMs /= item.calls;
        // A ratio above 1 means a log call costs more than reading and rewriting a file of the
        // same size.
        std::printf("%-8s %14.3f %16.3f %8.2f\n", item.name, logMs, rewriteMs, logMs / rewriteMs);
    }
    return 0;
}
