#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The reply a handler fills in; the server writes it with "Connection: close".
// A body text wins over body bytes; with neither the server's default page goes out.
class TPyxHttpReply final {
public:
    int status() const { return FStatus; }
    void setStatus(int AStatus) { FStatus = AStatus; }

    // Sent in UTF-8 when the charset is "utf-8", else one byte per character (ISO-8859-1).
    const QString& contentText() const { return FContentText; }
    void setContentText(const QString& AText) { FContentText = AText; }

    const std::optional<std::string>& contentBytes() const { return FContentBytes; }
    void setContentBytes(std::string ABytes) { FContentBytes = std::move(ABytes); }

    // Without a content type no Content-Type field is sent.
    const QString& contentType() const { return FContentType; }
    void setContentType(const QString& AType) { FContentType = AType; }
    const QString& charSet() const { return FCharSet; }
    void setCharSet(const QString& ACharSet) { FCharSet = ACharSet; }

    const QString& cacheControl() const { return FCacheControl; }
    void setCacheControl(const QString& AValue) { FCacheControl = AValue; }
    // A local wall-clock time (its time zone is not read), sent in GMT at the current offset.
    const std::optional<QDateTime>& expires() const { return FExpires; }
    void setExpires(const QDateTime& ALocal) { FExpires = ALocal; }

    // Written in order as "name: value"; a name may repeat.
    const std::vector<std::pair<QString, QString>>& customHeaders() const { return FCustomHeaders; }
    void addCustomHeader(const QString& AName, const QString& AValue) {
        FCustomHeaders.emplace_back(AName, AValue);
    }

    // The reply to an error that escaped the handler: its message and nothing more.
    void failWith(const QString& AMessage);

private:
    int FStatus = 200;
    QString FContentText;
    std::optional<std::string> FContentBytes;
    QString FContentType;
    QString FCharSet;
    QString FCacheControl;
    std::optional<QDateTime> FExpires;
    std::vector<std::pair<QString, QString>> FCustomHeaders;
};
