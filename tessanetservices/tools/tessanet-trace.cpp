// tessanet-trace FILE [--follow]: prints a JSON Lines trace of the service framework
// as a tree; with --follow, keeps printing the nodes written after it.
#include "TraceViewer.h"

#include <QFile>
#include <QString>
#include <QThread>

#include <clocale>
#include <cstdio>

namespace {

// Pause between polls of the file in follow mode, in milliseconds.
constexpr int cFollowPollMs = 250;

int usage() {
    std::fputs("uso: tessanet-trace ARQUIVO [--follow]\n", stderr);
    // Exit status 2 marks bad usage, apart from the status 1 of a file that cannot be opened.
    return 2;
}

int cannotOpen(const QString& APath, const QString& AReason) {
    std::fprintf(stderr, "tessanet-trace: não foi possível abrir %s: %s\n",
                 APath.toLocal8Bit().constData(), AReason.toLocal8Bit().constData());
    return 1;
}

// Flushing after each piece makes output appear at once when stdout is a pipe, which matters while
// following.
void print(const QString& AText) {
    std::fputs(AText.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Reopens the file on each poll and reads from the last offset. Only text up to the last newline
// is parsed; the rest waits in partial, so a line written in two pieces is parsed whole. The
// function returns only when the file cannot be opened.
int follow(const QString& APath) {
    TTraceFollower follower;
    qint64 offset = 0;
    QByteArray partial;
    for (;;) {
        QFile file(APath);
        if (!file.open(QIODevice::ReadOnly))
            return cannotOpen(APath, file.errorString());
        // A file cut back (rotated or emptied) is read again from its start.
        if (file.size() < offset) {
            offset = 0;
            partial.clear();
        }
        file.seek(offset);
        const QByteArray chunk = file.readAll();
        offset += chunk.size();
        partial += chunk;
        const qsizetype lastBreak = partial.lastIndexOf('\n');
        if (lastBreak >= 0) {
            for (const TPyxTraceRecord& record : readTraceRecords(partial.left(lastBreak + 1)))
                print(follower.format(record));
            partial.remove(0, lastBreak + 1);
        }
        file.close();
        QThread::msleep(cFollowPollMs);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    QString path;
    bool following = false;
    // Accepts one path and any number of --follow flags. A second path or any other "--" option is
    // a usage error.
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--follow"))
            following = true;
        else if (path.isEmpty() && !argument.startsWith(QLatin1String("--")))
            path = argument;
        else
            return usage();
    }
    if (path.isEmpty())
        return usage();
    if (following)
        return follow(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cannotOpen(path, file.errorString());
    print(formatTraceTree(readTraceRecords(file.readAll())));
    return 0;
}
