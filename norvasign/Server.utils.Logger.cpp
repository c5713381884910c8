#include "Server.utils.Logger.h"

#include "ErrorReport.h"
#include "Exception.h"
#include "ProgramPath.h"
#include "RegionalText.h"
#include "Server.utils.Machine.h"
#include "TextEncoding.h"
#include "UserFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>
#include <mutex>

namespace {

// One lock for every logger, as several may share a file: every call reads, appends to
// and rewrites the whole file.
std::mutex& logFileMutex() {
    static std::mutex mutex;
    return mutex;
}

const QByteArray kUtf8Mark("\xEF\xBB\xBF");
const QByteArray kUtf16LEMark("\xFF\xFE");
const QByteArray kUtf16BEMark("\xFE\xFF");

QString fromUtf16(const QByteArray& ABytes, bool ABigEndian) {
    QString text;
    text.reserve(ABytes.size() / 2);
    for (qsizetype i = 0; i + 1 < ABytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(ABytes[i]);
        const auto second = static_cast<unsigned char>(ABytes[i + 1]);
        text.append(QChar(ABigEndian ? (first << 8 | second) : (second << 8 | first)));
    }
    return text;
}

QByteArray toUtf16(const QString& AText, bool ABigEndian) {
    QByteArray bytes;
    bytes.reserve(AText.size() * 2);
    for (const QChar ch : AText) {
        const auto high = static_cast<char>(ch.unicode() >> 8);
        const auto low = static_cast<char>(ch.unicode() & 0xFF);
        bytes.append(ABigEndian ? high : low);
        bytes.append(ABigEndian ? low : high);
    }
    return bytes;
}

// Line ends in 8-bit text (windows-1252 or UTF-8): every CR LF, lone CR and lone
// LF becomes CR LF, and text after the last break gets one; the same lines the
// text holds, written back as the log writes them, without decoding a byte.
// Where the first line that is not already "text CR LF" begins (the size when every
// line is); what stands before it is kept as it is.
qsizetype normalPrefix(const QByteArray& ABytes, qsizetype AFrom) {
    const char* const begin = ABytes.constData();
    const char* const end = begin + ABytes.size();
    const char* line = begin + AFrom;
    while (line < end) {
        const auto* lf = static_cast<const char*>(std::memchr(line, '\n', end - line));
        if (lf == nullptr || lf == line || lf[-1] != '\r' ||
            std::memchr(line, '\r', lf - 1 - line) != nullptr) {
            break;
        }
        line = lf + 1;
    }
    return line - begin;
}

QByteArray normaliseLines(const QByteArray& ABytes) {
    QByteArray out;
    out.reserve(ABytes.size() + 64);
    const char* const begin = ABytes.constData();
    const char* const end = begin + ABytes.size();
    const char* run = begin; // start of bytes already in the written form
    const char* line = begin;
    while (line < end) {
        const auto* lf = static_cast<const char*>(std::memchr(line, '\n', end - line));
        const char* lineEnd = lf != nullptr ? lf : end;
        const auto* cr = static_cast<const char*>(std::memchr(line, '\r', lineEnd - line));
        if (lf != nullptr && cr == lf - 1) {
            line = lf + 1; // "text CR LF": already as written
            continue;
        }
        out.append(run, line - run);
        // A segment with more than one CR, a lone LF, or a last line without a break:
        // each CR ends a line, and the LF ends what follows the last CR.
        const char* piece = line;
        while (const auto* next =
                   static_cast<const char*>(std::memchr(piece, '\r', lineEnd - piece))) {
            out.append(piece, next - piece);
            out.append("\r\n", 2);
            piece = next + 1;
        }
        const bool endsWithCr = piece == lineEnd && piece != line;
        if ((lf != nullptr && !endsWithCr) || (lf == nullptr && piece < lineEnd)) {
            out.append(piece, lineEnd - piece);
            out.append("\r\n", 2);
        }
        line = lf != nullptr ? lf + 1 : end;
        run = line;
    }
    if (run < end) {
        out.append(run, end - run);
    }
    return out;
}

// Lines end at CR LF, a lone CR or a lone LF; text after the last break is a line too.
QString normaliseLines(const QString& AText) {
    QString out;
    out.reserve(AText.size() + 2);
    qsizetype start = 0;
    while (start < AText.size()) {
        qsizetype at = start;
        while (at < AText.size() && AText.at(at) != QLatin1Char('\r') &&
               AText.at(at) != QLatin1Char('\n')) {
            ++at;
        }
        out.append(QStringView(AText).mid(start, at - start));
        out.append(QStringLiteral("\r\n"));
        if (at + 1 < AText.size() && AText.at(at) == QLatin1Char('\r') &&
            AText.at(at + 1) == QLatin1Char('\n')) {
            ++at;
        }
        start = at + 1;
    }
    return out;
}

// The existing log's lines, each followed by CR LF, in the log's own encoding with its
// mark; and the encoder for what is appended.
struct TLogContent {
    QByteArray bytes;
    QByteArray (*encode)(const QString&);
};

QByteArray encodeAnsi(const QString& AText) {
    return TTextEncoding::toWindows1252(AText);
}

QByteArray encodeUtf8(const QString& AText) {
    return AText.toUtf8();
}

QByteArray encodeUtf16LE(const QString& AText) {
    return toUtf16(AText, false);
}

QByteArray encodeUtf16BE(const QString& AText) {
    return toUtf16(AText, true);
}

// The lines of 8-bit text after AFrom, written back in place: the prefix that is
// already as written stays where it is, only the rest is rewritten.
void normaliseInPlace(QByteArray& ABytes, qsizetype AFrom) {
    const qsizetype prefix = normalPrefix(ABytes, AFrom);
    const QByteArray tail = normaliseLines(
        QByteArray::fromRawData(ABytes.constData() + prefix, ABytes.size() - prefix));
    ABytes.truncate(prefix);
    ABytes.append(tail);
}

TLogContent prepare(QByteArray ABytes) {
    if (ABytes.startsWith(kUtf8Mark)) {
        normaliseInPlace(ABytes, kUtf8Mark.size());
        return {std::move(ABytes), encodeUtf8};
    }
    if (ABytes.startsWith(kUtf16LEMark)) {
        return {kUtf16LEMark + encodeUtf16LE(normaliseLines(fromUtf16(ABytes.mid(2), false))),
                encodeUtf16LE};
    }
    if (ABytes.startsWith(kUtf16BEMark)) {
        return {kUtf16BEMark + encodeUtf16BE(normaliseLines(fromUtf16(ABytes.mid(2), true))),
                encodeUtf16BE};
    }
    normaliseInPlace(ABytes, 0);
    return {std::move(ABytes), encodeAnsi};
}

[[noreturn]] void raiseWriteError(const QString& APath, const QString& AReason) {
    throw Exception(
        QStringLiteral("Não foi possível gravar o arquivo de log \"%1\": %2").arg(APath, AReason));
}

QByteArray readLog(const QString& APath) {
    QFile file(APath);
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception(QStringLiteral("Não foi possível ler o arquivo de log \"%1\": %2")
                            .arg(APath, file.errorString()));
    }
    // Room for the block to come, so that appending it does not move the whole log.
    const qint64 size = file.size();
    QByteArray bytes;
    bytes.reserve(size + 4096);
    bytes.resize(size);
    qint64 done = 0;
    while (done < size) {
        const qint64 got = file.read(bytes.data() + done, size - done);
        if (got <= 0) {
            break;
        }
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

// A read-only file stays read-only even for a user whom the system lets write anywhere.
void checkWritable(const QString& APath) {
    const QFileInfo info(APath);
    if (!info.exists()) {
        return;
    }
    constexpr auto anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (!info.isWritable() || (info.permissions() & anyWrite) == 0) {
        raiseWriteError(APath, QStringLiteral("o arquivo é somente leitura"));
    }
}

// The new content goes to a sibling file, reaches the disk, then replaces the log.
void writeLog(const QString& APath, const QByteArray& AContent) {
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly)) {
        raiseWriteError(APath, file.errorString());
    }
    if (file.write(AContent) != AContent.size() || !file.commit()) {
        raiseWriteError(APath, file.errorString());
    }
}

} // namespace

QString TLogger::levelLabel(TLogLevel ALogLevel) {
    return ALogLevel == TLogLevel::llError ? QStringLiteral("   ERRO   ")
                                           : QStringLiteral("INFORMAÇÃO");
}

QStringList TLogger::block(const QString& AProductName, TLogLevel ALogLevel, const QDateTime& ATime,
                           const QString& AMachine, const QString& AIP, const QString& AMessage) {
    return {
        QStringLiteral("### ") + AProductName + QStringLiteral(" ### ") + levelLabel(ALogLevel) +
            QStringLiteral(" ###"),
        QStringLiteral("Execução em ") + TRegionalText::dateTimeText(ATime) + QStringLiteral(" : "),
        QStringLiteral("Máquina: ") + AMachine + QStringLiteral(" - IP: ") + AIP,
        QStringLiteral(" "),
        AMessage,
        QStringLiteral("### FIM ###\r"),
    };
}

TLogger::TLogger()
    : TLogger(besideProgram(TProgramPath::filePath())) {}

TLogger::TLogger(QString ALogFile, QString AProgramFile)
    : FLogFile(std::move(ALogFile))
    , FProgramFile(std::move(AProgramFile)) {}

TLogger TLogger::besideProgram(const QString& AProgramFile) {
    const QFileInfo sibling(TProgramPath::siblingName(AProgramFile, QStringLiteral(".log")));
    return TLogger(TUserFiles::forProgramFolder(sibling.absolutePath(), QStringLiteral("norvasign"))
                       .file(TUserFiles::EKind::ukState, sibling.fileName()),
                   AProgramFile);
}

void TLogger::logQuietly(TLogLevel ALogLevel, const QString& AMessage) const noexcept {
    quietly([&] { log(ALogLevel, AMessage); });
}

void TLogger::log(TLogLevel ALogLevel, const QString& AMessage) const {
    QString machine;
    const QString ip = TMachineUtils::getIP(machine);
    const QDateTime now = QDateTime::currentDateTime();
    const QString productName = TMachineUtils::GetVersionInfoEx(FProgramFile).ProductName;

    const std::lock_guard lock(logFileMutex());
    TLogContent content = prepare(readLog(FLogFile));
    checkWritable(FLogFile);
    QString appended;
    for (const QString& line : block(productName, ALogLevel, now, machine, ip, AMessage)) {
        appended += line;
        appended += QStringLiteral("\r\n");
    }
    content.bytes += content.encode(appended);
    writeLog(FLogFile, content.bytes);
}
