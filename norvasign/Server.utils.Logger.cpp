#include "Server.utils.Logger.h"

#include "Exception.h"
#include "ProgramPath.h"
#include "RegionalText.h"
#include "Server.utils.Machine.h"
#include "TextEncoding.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <mutex>

namespace {

// The one process-wide lock: every call reads, appends to and rewrites the whole file.
std::mutex& logFileMutex() {
    static std::mutex mutex;
    return mutex;
}

enum class TLogEncoding { leAnsi, leUtf8, leUtf16LE, leUtf16BE };

struct TLogText {
    TLogEncoding encoding = TLogEncoding::leAnsi;
    QString text;
};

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

TLogText decode(const QByteArray& ABytes) {
    if (ABytes.startsWith(kUtf8Mark)) {
        return {TLogEncoding::leUtf8, QString::fromUtf8(ABytes.mid(kUtf8Mark.size()))};
    }
    if (ABytes.startsWith(kUtf16LEMark)) {
        return {TLogEncoding::leUtf16LE, fromUtf16(ABytes.mid(2), false)};
    }
    if (ABytes.startsWith(kUtf16BEMark)) {
        return {TLogEncoding::leUtf16BE, fromUtf16(ABytes.mid(2), true)};
    }
    return {TLogEncoding::leAnsi, TTextEncoding::fromWindows1252(ABytes)};
}

QByteArray encode(TLogEncoding AEncoding, const QString& AText) {
    switch (AEncoding) {
    case TLogEncoding::leUtf8:
        return kUtf8Mark + AText.toUtf8();
    case TLogEncoding::leUtf16LE:
        return kUtf16LEMark + toUtf16(AText, false);
    case TLogEncoding::leUtf16BE:
        return kUtf16BEMark + toUtf16(AText, true);
    case TLogEncoding::leAnsi:
        break;
    }
    return TTextEncoding::toWindows1252(AText);
}

// Lines end at CR LF, a lone CR or a lone LF; text after the last break is a line too.
QStringList splitLines(const QString& AText) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar ch = AText.at(i);
        if (ch != QLatin1Char('\r') && ch != QLatin1Char('\n')) {
            continue;
        }
        lines.append(AText.mid(start, i - start));
        if (ch == QLatin1Char('\r') && i + 1 < AText.size() &&
            AText.at(i + 1) == QLatin1Char('\n')) {
            ++i;
        }
        start = i + 1;
    }
    if (start < AText.size()) {
        lines.append(AText.mid(start));
    }
    return lines;
}

[[noreturn]] void raiseWriteError(const QString& APath, const QString& AReason) {
    throw Exception(
        QStringLiteral("Não foi possível gravar o arquivo de log \"%1\": %2").arg(APath, AReason));
}

TLogText readLog(const QString& APath) {
    QFile file(APath);
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception(QStringLiteral("Não foi possível ler o arquivo de log \"%1\": %2")
                            .arg(APath, file.errorString()));
    }
    return decode(file.readAll());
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

void TLogger::log(TLogLevel ALogLevel, const QString& AMessage) {
    logFor(TProgramPath::filePath(), ALogLevel, AMessage);
}

void TLogger::logFor(const QString& AProgramFile, TLogLevel ALogLevel, const QString& AMessage) {
    QString machine;
    const QString ip = TMachineUtils::getIP(machine);
    const QDateTime now = QDateTime::currentDateTime();
    const QString productName = TMachineUtils::GetVersionInfoEx(AProgramFile).ProductName;
    const QString path = TProgramPath::siblingName(AProgramFile, QStringLiteral(".log"));

    const std::lock_guard lock(logFileMutex());
    const TLogText existing = readLog(path);
    checkWritable(path);
    QStringList lines = splitLines(existing.text);
    lines += block(productName, ALogLevel, now, machine, ip, AMessage);

    QString text;
    for (const QString& line : lines) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    writeLog(path, encode(existing.encoding, text));
}
