/*
 * Serializes a handler's reply into the bytes of an HTTP/1.1 response. The body comes from the
 * reply's text, encoded by its charset, else from its raw bytes, else from a generated status
 * page. The header then carries the status line, Connection: close, Content-Type, Content-Length,
 * and a Date from the given clock. The optional cache, expiry and custom fields follow, each value
 * kept on its own line.
 */
#include "HttpReplyWriter.h"

#include "HttpDate.h"
#include "HttpStatus.h"

#include <ctime>

namespace {

// Keeps a value on its line: a CR or LF in it would start a header field of its own.
void appendFieldText(std::string& AOut, const QByteArray& AText) {
    for (const char c : AText)
        AOut.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

void appendField(std::string& AOut, std::string_view AName, const QByteArray& AValue) {
    AOut.append(AName);
    AOut.append(": ");
    appendFieldText(AOut, AValue);
    AOut.append("\r\n");
}

bool isUtf8(const QString& ACharSet) {
    return ACharSet.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0 ||
           ACharSet.compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0;
}

// Adds the charset only when one is set and the type names none. "text/plain" with "utf-8" becomes
// "text/plain; charset=utf-8", while "text/plain; charset=latin1" stays as given.
QString contentTypeField(const TPyxHttpReply& AReply) {
    if (AReply.charSet().isEmpty() ||
        AReply.contentType().contains(QLatin1String("charset="), Qt::CaseInsensitive))
        return AReply.contentType();
    return AReply.contentType() + QStringLiteral("; charset=") + AReply.charSet();
}

} // namespace

TPyxReplyClock TPyxReplyClock::system() {
    // localtime_r does not look for a changed zone file on every call, as mktime does.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm_gmtoff is the local offset east of UTC in seconds, for example 3600 at UTC+1. Expires
    // needs it to turn a local time into GMT.
    return {QDateTime::fromSecsSinceEpoch(now, Qt::UTC), static_cast<int>(local.tm_gmtoff)};
}

QString defaultHttpPage(int AStatus) {
    const std::string_view reason = httpReasonPhrase(AStatus);
    return QStringLiteral("<HTML><BODY><B>%1 %2</B></BODY></HTML>")
        .arg(AStatus)
        .arg(QLatin1String(reason.data(), static_cast<qsizetype>(reason.size())));
}

std::string writeHttpReply(const TPyxHttpReply& AReply, bool AHeadRequest,
                           const TPyxReplyClock& AClock) {
    QString contentType = contentTypeField(AReply);
    std::string body;
    if (!AReply.contentText().isEmpty()) {
        // Either a utf-8 charset or a content type that already says charset=utf-8 selects UTF-8.
        // Anything else goes out as Latin-1, one byte per character.
        const bool utf8 = isUtf8(AReply.charSet()) ||
                          contentType.contains(QLatin1String("charset=utf-8"), Qt::CaseInsensitive);
        const QByteArray encoded =
            utf8 ? AReply.contentText().toUtf8() : AReply.contentText().toLatin1();
        body.assign(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    } else if (AReply.contentBytes()) {
        body = *AReply.contentBytes();
    } else {
        // The generated page is HTML, so text/html is set only when the reply named no type of its
        // own.
        body = defaultHttpPage(AReply.status()).toStdString();
        if (contentType.isEmpty())
            contentType = QStringLiteral("text/html");
    }

    const std::string_view reason = httpReasonPhrase(AReply.status());
    std::string out;
    out.reserve(256 + (AHeadRequest ? 0 : body.size()));
    out.append("HTTP/1.1 ");
    out.append(std::to_string(AReply.status()));
    out.push_back(' ');
    out.append(reason);
    out.append("\r\nConnection: close\r\n");
    if (!contentType.isEmpty())
        appendField(out, "Content-Type", contentType.toLatin1());
    // The body's size is sent even for HEAD, whose body is left out below, so the length matches
    // the GET reply.
    appendField(out, "Content-Length", QByteArray::number(static_cast<qulonglong>(body.size())));
    appendField(out, "Date", QByteArray::fromStdString(formatHttpDate(AClock.FNowUtc)));
    if (!AReply.cacheControl().isEmpty())
        appendField(out, "Cache-control", AReply.cacheControl().toLatin1());
    if (AReply.expires())
        appendField(out, "Expires",
                    QByteArray::fromStdString(
                        formatHttpDateFromLocal(*AReply.expires(), AClock.FUtcOffsetSeconds)));
    for (const auto& [name, value] : AReply.customHeaders()) {
        const QByteArray nameBytes = name.toLatin1();
        appendField(out, std::string_view(nameBytes.constData(), nameBytes.size()),
                    value.toLatin1());
    }
    out.append("\r\n");
    if (!AHeadRequest)
        out.append(body);
    return out;
}
