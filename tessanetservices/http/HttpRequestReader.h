#pragma once

#include "HttpLimits.h"
#include "HttpRequest.h"

#include <cstddef>
#include <memory>
#include <string_view>

enum class TPyxReadState { rsNeedMore, rsComplete, rsFailed };

struct TPyxReadLimits {
    std::size_t FMaxHeaderBytes = cMaxHeaderBytes;
    std::size_t FMaxBodyBytes = cMaxBodyBytes;
};

// Reads one HTTP/1.x request from the bytes of a connection, as they come; knows no socket.
class TPyxHttpRequestReader final {
public:
    explicit TPyxHttpRequestReader(TPyxReadLimits ALimits = {});
    ~TPyxHttpRequestReader();
    TPyxHttpRequestReader(const TPyxHttpRequestReader&) = delete;
    TPyxHttpRequestReader& operator=(const TPyxHttpRequestReader&) = delete;

    // Takes the next bytes. Once complete or failed it takes no more; bytes after the
    // request are ignored.
    TPyxReadState feed(std::string_view ABytes);
    TPyxReadState state() const;
    // What a failed request is answered with: 431 for an oversize header, 413 for an
    // oversize body, 400 for anything else.
    int failureStatus() const;
    // True once, as soon as the header asks for "100 Continue" before the body is sent.
    bool takeContinueRequest();
    // True when bytes came after the complete request (a client that pipelines).
    bool hasExtraBytes() const;
    // The complete request without its connection's addresses.
    TPyxHttpRequest takeRequest();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
