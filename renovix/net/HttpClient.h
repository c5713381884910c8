#pragma once

#include "Exception.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>

// Limits of every transfer, so that a dead server fails a request instead of
// hanging it.
struct THttpSettings final {
    std::chrono::milliseconds FConnectTimeout{30000};
    // A transfer that moves less than FLowSpeedLimit bytes a second for this long fails.
    std::chrono::seconds FLowSpeedTime{60};
    long FLowSpeedLimit = 1;
    long FMaxRedirects = 5;
    // Bytes that one read from the network may hand over at most.
    long FBufferSize = 512 * 1024;
    // Certificate authorities trusted instead of the system's (a PEM file); empty: the
    // system's.
    QString FCaFile;
};

// A request that failed: no connection, a time-out, a lost connection, a cancel.
class THttpError : public Exception {
public:
    using Exception::Exception;
};

// A reply whose status is not a success: the status line as the message, and the body.
class THttpProtocolError final : public THttpError {
public:
    THttpProtocolError(const QString& AStatusLine, QByteArray ABody);

    const QByteArray& body() const { return FBody; }

private:
    QByteArray FBody;
};

// One text field of a multipart/form-data request.
struct TFormField final {
    QString FName;
    QString FValue;
};

// The bytes of AText as quoted-printable (RFC 2045): hard line breaks as CRLF, soft
// ones before 76 characters, blanks at a line's end encoded.
QByteArray quotedPrintable(const QByteArray& AText);

// An HTTP client over libcurl: follows redirects, keeps connections open between
// requests, verifies certificates, sends only http and https. One thread at a time
// makes requests; cancel() may come from any thread.
class THttpClient final {
public:
    // Bytes of a reply body as they arrive; an exception fails the request.
    using TWrite = std::function<void(const char* AData, std::size_t ASize)>;
    // Bytes announced (0 while unknown) and bytes received so far.
    using TProgress = std::function<void(qint64 ATotal, qint64 ACurrent)>;

    explicit THttpClient(THttpSettings ASettings = {});
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // POSTs AFields as multipart/form-data with a Content-Length, each part
    // "text/plain" in quoted-printable; returns the reply body.
    QByteArray postForm(const QString& AUrl, const QList<TFormField>& AFields,
                        const QString& AAccept);
    // GETs AUrl into AWrite.
    void get(const QString& AUrl, const TWrite& AWrite, const TProgress& AProgress = {});
    // GETs a small reply whole; one larger than AMaxSize fails.
    QByteArray getSmall(const QString& AUrl, std::size_t AMaxSize);

    // Stops the request under way at once, and every later one; from any thread.
    void cancel();
    bool cancelled() const { return FCancelled; }

private:
    struct TRequest;
    static std::size_t onWrite(char* AData, std::size_t ASize, std::size_t ACount, void* AUser);
    static std::size_t onHeader(char* AData, std::size_t ASize, std::size_t ACount, void* AUser);
    static int onProgress(void* AUser, long long ATotal, long long ANow, long long, long long);

    void prepare(const QString& AUrl, TRequest& ARequest);
    void perform(TRequest& ARequest);

    THttpSettings FSettings;
    void* FEasy = nullptr;  // CURL
    void* FMulti = nullptr; // CURLM
    std::atomic<bool> FCancelled = false;
};
