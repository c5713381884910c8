/*
 * Wraps one libcurl easy handle in GET and multipart POST requests. The handle is driven through a
 * multi handle, so another thread can cancel a transfer. prepare resets the handle and points its
 * callbacks at a TRequest on the caller's stack. perform runs the transfer, then turns a
 * callback's exception, a cancel, a curl failure or a status outside 2xx into a thrown error,
 * checked in that order. Every request reuses the same easy handle, so requests on one client
 * cannot overlap.
 */
#include "HttpClient.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

void initialiseCurl() {
    // Thread-safe in this libcurl; done once before the first handle.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    // The stored result is checked on each call, so a failed initialisation makes every later
    // client throw the same error.
    if (result != CURLE_OK) {
        throw THttpError(QStringLiteral("Não foi possível iniciar a biblioteca HTTP: ") +
                         QString::fromUtf8(curl_easy_strerror(result)));
    }
}

struct TSlistDeleter final {
    void operator()(curl_slist* AList) const { curl_slist_free_all(AList); }
};
using TSlist = std::unique_ptr<curl_slist, TSlistDeleter>;

struct TMimeDeleter final {
    void operator()(curl_mime* AMime) const { curl_mime_free(AMime); }
};
using TMime = std::unique_ptr<curl_mime, TMimeDeleter>;

// On success the returned pointer is the list's head and takes ownership. When the append fails,
// AList still owns the old list and frees it while the exception leaves.
TSlist appended(TSlist AList, const char* ALine) {
    curl_slist* list = curl_slist_append(AList.get(), ALine);
    if (list == nullptr) {
        throw std::bad_alloc();
    }
    // The head is the same pointer as AList's when AList was not empty. Releasing first keeps the
    // list from being freed twice.
    AList.release();
    return TSlist(list);
}

// Our words for curl's failures; curl's own text follows in parentheses.
QString failureText(CURLcode ACode) {
    // Proxy and host lookup failures share one text, as do the three kinds of lost connection.
    // Every unlisted code gets the general transfer failure.
    switch (ACode) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("Protocolo não suportado");
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("Endereço malformado");
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("Não foi possível encontrar o servidor");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("Não foi possível conectar ao servidor");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("Tempo esgotado");
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("A conexão terminou antes do fim dos dados");
    case CURLE_TOO_MANY_REDIRECTS:
        return QStringLiteral("Redirecionamentos demais");
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return QStringLiteral("A conexão foi perdida");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("Falha na conexão segura");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("O certificado do servidor não foi aceito");
    case CURLE_WRITE_ERROR:
        return QStringLiteral("Falha ao gravar os dados recebidos");
    case CURLE_FILESIZE_EXCEEDED:
        return QStringLiteral("Resposta maior que o esperado");
    default:
        return QStringLiteral("Falha na transferência");
    }
}

QString cancelledText() {
    return QStringLiteral("Transferência cancelada");
}

} // namespace

// Per-request state that the static callbacks reach through their user pointer. It lives in get or
// postForm for the whole of perform. FWrite and FProgress point at the caller's functions.
// FHeaders and FMime must stay alive until the transfer ends, because curl reads them during it.
struct THttpClient::TRequest final {
    THttpClient* FClient = nullptr;
    const TWrite* FWrite = nullptr;
    const TProgress* FProgress = nullptr;
    QByteArray FErrorBody;
    QString FStatusLine;
    // An exception from a sink or progress function is kept here instead of crossing curl's C
    // frames. perform rethrows it after the handle is detached.
    std::exception_ptr FError;
    char FErrorText[CURL_ERROR_SIZE] = {};
    TSlist FHeaders;
    TMime FMime;
};

THttpProtocolError::THttpProtocolError(const QString& AStatusLine, QByteArray ABody)
    : THttpError(AStatusLine)
    , FBody(std::move(ABody)) {}

// Quoted-printable encoding. Bytes 33–126 other than "=" stay literal, and so do blanks that are
// not at a line end. Every other byte becomes "=XX". For example, "a=b" gives "a=3Db", and "é" in
// UTF-8 gives "=C3=A9".
QByteArray quotedPrintable(const QByteArray& AText) {
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(AText.size() * 3);
    qsizetype lineLength = 0;
    // A unit is never split, so an "=XX" stays whole. The 75 characters plus the "=" of a soft
    // break keep each line within 76.
    const auto put = [&](const QByteArray& AUnit) {
        if (lineLength + AUnit.size() > 75) {
            out.append("=\r\n");
            lineLength = 0;
        }
        out.append(AUnit);
        lineLength += AUnit.size();
    };
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const auto ch = static_cast<unsigned char>(AText[i]);
        // A CR LF pair is copied as a hard line break and resets the count. A lone CR or LF is
        // encoded as =0D or =0A.
        if (ch == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') {
            out.append("\r\n");
            lineLength = 0;
            ++i;
            continue;
        }
        // A blank right before a line end or the text's end is encoded, so "a " becomes "a=20" and
        // the blank survives transports that strip trailing blanks.
        const bool atLineEnd =
            i + 1 == AText.size() ||
            (AText[i + 1] == '\r' && i + 2 < AText.size() && AText[i + 2] == '\n');
        const bool blank = ch == ' ' || ch == '\t';
        const bool literal = (ch >= 33 && ch <= 126 && ch != '=') || (blank && !atLineEnd);
        if (literal) {
            put(QByteArray(1, static_cast<char>(ch)));
        } else {
            const char unit[] = {'=', hex[ch >> 4], hex[ch & 15], 0};
            put(QByteArray(unit));
        }
    }
    return out;
}

THttpClient::THttpClient(THttpSettings ASettings)
    : FSettings(ASettings) {
    initialiseCurl();
    FEasy = curl_easy_init();
    FMulti = curl_multi_init();
    // Both handles are released whichever one failed, and nothing half-made is kept.
    if (FEasy == nullptr || FMulti == nullptr) {
        curl_easy_cleanup(FEasy);
        curl_multi_cleanup(FMulti);
        throw THttpError(QStringLiteral("Não foi possível criar o cliente HTTP"));
    }
}

THttpClient::~THttpClient() {
    curl_easy_cleanup(FEasy);
    curl_multi_cleanup(FMulti);
}

void THttpClient::cancel() {
    // The wakeup makes a curl_multi_poll in perform return at once, instead of after its timeout
    // of up to 1000 ms.
    FCancelled = true;
    curl_multi_wakeup(FMulti);
}

std::size_t THttpClient::onWrite(char* AData, std::size_t ASize, std::size_t ACount, void* AUser) {
    auto& request = *static_cast<TRequest*>(AUser);
    const std::size_t size = ASize * ACount;
    long status = 0;
    // The status is read for each chunk, so a body's bytes go to the sink only when the final
    // response is a success.
    curl_easy_getinfo(request.FClient->FEasy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) {
        // The explanation of a status other than success, kept for the error; never in
        // the sink.
        constexpr qsizetype keep = 64 * 1024;
        // Only the room left is taken: with 60 KiB kept and a 16 KiB chunk, 4 KiB is appended, and
        // once the buffer is full, nothing. The full size is still returned so that curl reads on.
        request.FErrorBody.append(AData,
                                  std::min<qsizetype>(size, keep - request.FErrorBody.size()));
        return size;
    }
    try {
        if (request.FWrite != nullptr) {
            (*request.FWrite)(AData, size);
        }
        return size;
    } catch (...) {
        // Returning CURL_WRITEFUNC_ERROR aborts the transfer. perform then rethrows this exception
        // instead of reporting a write failure.
        request.FError = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

std::size_t THttpClient::onHeader(char* AData, std::size_t ASize, std::size_t ACount, void* AUser) {
    auto& request = *static_cast<TRequest*>(AUser);
    const std::size_t size = ASize * ACount;
    const QByteArray line(AData, static_cast<qsizetype>(size));
    // Every response's status line passes here, including redirects and interim replies. The last
    // one is kept.
    if (line.startsWith("HTTP/")) {
        request.FStatusLine = QString::fromLatin1(line.trimmed());
    }
    return size;
}

int THttpClient::onProgress(void* AUser, long long ATotal, long long ANow, long long, long long) {
    auto& request = *static_cast<TRequest*>(AUser);
    // The cancel check comes first, so a cancel stops the transfer even without a progress
    // function. A nonzero return aborts the transfer.
    if (request.FClient->FCancelled) {
        return 1;
    }
    // The pointer may be set while the function it points at is empty, so both are checked.
    if (request.FProgress != nullptr && *request.FProgress) {
        try {
            (*request.FProgress)(ATotal, ANow);
        } catch (...) {
            request.FError = std::current_exception();
            return 1;
        }
    }
    return 0;
}

void THttpClient::prepare(const QString& AUrl, TRequest& ARequest) {
    CURL* easy = FEasy;
    // The reset drops every option of the previous request, callbacks included, so each request
    // starts from curl's defaults.
    curl_easy_reset(easy);
    ARequest.FClient = this;
    // Blanks and other characters a URL cannot hold are escaped; escapes stay as they are.
    const QByteArray url = QUrl(AUrl, QUrl::TolerantMode).toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, ARequest.FErrorText);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Only HTTP and HTTPS are allowed, for redirects too, so a redirect cannot lead to another
    // scheme.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, FSettings.FMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!FSettings.FCaFile.isEmpty()) {
        // curl copies string options, so this local may go away once the call returns.
        const QByteArray caFile = FSettings.FCaFile.toLocal8Bit();
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(FSettings.FConnectTimeout.count()));
    // curl gives up when the rate stays under FLowSpeedLimit bytes per second for FLowSpeedTime.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, FSettings.FLowSpeedLimit);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(FSettings.FLowSpeedTime.count()));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, FSettings.FBufferSize);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &THttpClient::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ARequest);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &THttpClient::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ARequest);
    // Progress must be on for the transfer-info callback to run, and that callback carries the
    // cancel check.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &THttpClient::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ARequest);
}

void THttpClient::perform(TRequest& ARequest) {
    if (FCancelled) {
        throw THttpError(cancelledText());
    }
    // The header list is set here, after prepare has reset the handle, so postForm's headers
    // survive.
    if (ARequest.FHeaders) {
        curl_easy_setopt(FEasy, CURLOPT_HTTPHEADER, ARequest.FHeaders.get());
    }
    // The easy handle runs through the multi handle so that the loop below can poll and react to a
    // cancel.
    curl_multi_add_handle(FMulti, FEasy);
    int running = 1;
    CURLcode result = CURLE_OK;
    bool stopped = false;
    while (running > 0) {
        if (curl_multi_perform(FMulti, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0) {
            break;
        }
        // A cancel wakes the poll, so a stalled connection stops at once too.
        if (FCancelled) {
            stopped = true;
            break;
        }
        // Waits up to 1000 ms for socket activity or a wakeup from cancel.
        curl_multi_poll(FMulti, nullptr, 0, 1000, nullptr);
    }
    int pending = 0;
    // When the loop stopped early, no DONE message arrives and result stays CURLE_OK; the cancel
    // check below then reports the stop.
    while (CURLMsg* message = curl_multi_info_read(FMulti, &pending)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == FEasy) {
            result = message->data.result;
        }
    }
    // The handle is detached, and its pointers to the request's headers, form and error buffer are
    // cleared before those die with ARequest.
    curl_multi_remove_handle(FMulti, FEasy);
    curl_easy_setopt(FEasy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(FEasy, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(FEasy, CURLOPT_ERRORBUFFER, nullptr);

    // A callback's own exception comes first, so a size limit or a sink error surfaces as itself
    // and not as curl's write failure.
    if (ARequest.FError) {
        std::rethrow_exception(ARequest.FError);
    }
    if (stopped || FCancelled) {
        throw THttpError(cancelledText());
    }
    if (result != CURLE_OK) {
        // curl's error buffer is more specific than the code's generic text, so it is preferred
        // when filled.
        const QString detail = ARequest.FErrorText[0] != 0
                                   ? QString::fromUtf8(ARequest.FErrorText)
                                   : QString::fromUtf8(curl_easy_strerror(result));
        throw THttpError(failureText(result) + QStringLiteral(" (") + detail + QLatin1Char(')'));
    }
    long status = 0;
    curl_easy_getinfo(FEasy, CURLINFO_RESPONSE_CODE, &status);
    // Any status outside 200–299 after redirects, for example 404, throws with the last status
    // line and up to 64 KiB of the body.
    if (status < 200 || status >= 300) {
        throw THttpProtocolError(ARequest.FStatusLine, ARequest.FErrorBody);
    }
}

QByteArray THttpClient::postForm(const QString& AUrl, const QList<TFormField>& AFields,
                                 const QString& AAccept) {
    // The reply is collected in memory without a size limit.
    TRequest request;
    QByteArray reply;
    const TWrite collect = [&reply](const char* AData, std::size_t ASize) {
        reply.append(AData, static_cast<qsizetype>(ASize));
    };
    request.FWrite = &collect;
    prepare(AUrl, request);

    // Encoded here so that every part has a known size and the body a Content-Length:
    // curl's own encoder would send the body chunked.
    request.FMime.reset(curl_mime_init(FEasy));
    for (const TFormField& field : AFields) {
        // curl copies the name and data, so the locals here may go away after each call.
        curl_mimepart* part = curl_mime_addpart(request.FMime.get());
        const QByteArray name = field.FName.toUtf8();
        const QByteArray value = quotedPrintable(field.FValue.toUtf8());
        curl_mime_name(part, name.constData());
        curl_mime_data(part, value.constData(), static_cast<std::size_t>(value.size()));
        curl_mime_type(part, "text/plain");
        TSlist partHeaders = appended(TSlist(), "Content-Transfer-Encoding: quoted-printable");
        // With the last argument 1, curl takes ownership of the list, so it is released here.
        curl_mime_headers(part, partHeaders.release(), 1);
    }
    curl_easy_setopt(FEasy, CURLOPT_MIMEPOST, request.FMime.get());
    const QByteArray accept = "Accept: " + AAccept.toUtf8();
    request.FHeaders = appended(TSlist(), accept.constData());
    // Servers that never answer "100 Continue" would hold every check for a second.
    request.FHeaders = appended(std::move(request.FHeaders), "Expect:");
    perform(request);
    return reply;
}

// AWrite and AProgress are held by pointer; they stay alive because perform finishes before get
// returns.
void THttpClient::get(const QString& AUrl, const TWrite& AWrite, const TProgress& AProgress) {
    TRequest request;
    request.FWrite = &AWrite;
    request.FProgress = &AProgress;
    prepare(AUrl, request);
    curl_easy_setopt(FEasy, CURLOPT_HTTPGET, 1L);
    perform(request);
}

QByteArray THttpClient::getSmall(const QString& AUrl, std::size_t AMaxSize) {
    QByteArray reply;
    get(AUrl, [&reply, AMaxSize](const char* AData, std::size_t ASize) {
        // The limit is checked before appending, so a reply exactly AMaxSize long passes. With
        // AMaxSize 1024 and 1000 bytes held, a 25-byte chunk throws, and the throw aborts the
        // transfer through onWrite.
        if (static_cast<std::size_t>(reply.size()) + ASize > AMaxSize) {
            throw THttpError(QStringLiteral("Resposta maior que o esperado: ") +
                             QString::number(AMaxSize) + QStringLiteral(" bytes no máximo"));
        }
        reply.append(AData, static_cast<qsizetype>(ASize));
    });
    return reply;
}
