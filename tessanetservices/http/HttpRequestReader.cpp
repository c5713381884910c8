/*
 * Drives a Boost.Beast request parser with the bytes of one connection as they arrive, buffering
 * whatever it has not consumed. When the parse ends, it builds a TPyxHttpRequest with the decoded
 * path, the upper-case method, the headers in order, and the body unless it is form-encoded. On a
 * parse error it records the status to answer with. Callers feed bytes until the state leaves
 * rsNeedMore, checking takeContinueRequest in between, then take the request or the failure
 * status.
 */
#include "HttpRequestReader.h"

#include "HttpPath.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <QString>

namespace http = boost::beast::http;

namespace {

bool sameAsciiText(std::string_view A, std::string_view B) {
    return QLatin1String(A.data(), static_cast<qsizetype>(A.size()))
               .compare(QLatin1String(B.data(), static_cast<qsizetype>(B.size())),
                        Qt::CaseInsensitive) == 0;
}

// Strips spaces and tabs at both ends: " a\t" gives "a", and an all-blank value gives an empty
// view.
std::string_view trimmed(std::string_view AText) {
    const std::size_t first = AText.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return AText.substr(first, AText.find_last_not_of(" \t") - first + 1);
}

// Form bodies are taken apart into fields by the HTTP layer and never reach a handler.
bool isFormBody(std::string_view AContentType) {
    // Only the media type before any ';' counts, so "Application/x-www-form-urlencoded;
    // charset=utf-8" is a form body.
    return sameAsciiText(trimmed(AContentType.substr(0, AContentType.find(';'))),
                         "application/x-www-form-urlencoded");
}

std::string_view view(boost::beast::string_view AText) {
    return {AText.data(), AText.size()};
}

int statusOf(const boost::system::error_code& AError) {
    if (AError == http::error::header_limit)
        return 431;
    if (AError == http::error::body_limit)
        return 413;
    return 400;
}

} // namespace

struct TPyxHttpRequestReader::TImpl {
    http::request_parser<http::string_body> FParser;
    std::string FPending;
    TPyxReadState FState = TPyxReadState::rsNeedMore;
    int FFailure = 0;
    bool FContinueSeen = false;
    bool FContinuePending = false;
    bool FExtraBytes = false;
    TPyxHttpRequest FRequest;

    // Pending bytes are dropped because a failed reader takes no more input.
    void fail(int AStatus) {
        FState = TPyxReadState::rsFailed;
        FFailure = AStatus;
        FPending.clear();
    }

    void watchForContinue() {
        // This is decided once, when the header is parsed but the body is still to come. A request
        // that is complete with its header never asks for 100 Continue.
        if (FContinueSeen || !FParser.is_header_done() || FParser.is_done())
            return;
        FContinueSeen = true;
        const auto& message = FParser.get();
        const auto expect = message.find(http::field::expect);
        FContinuePending =
            expect != message.end() && sameAsciiText(view(expect->value()), "100-continue");
    }

    void finish() {
        auto& message = FParser.get();
        const auto path = decodeRequestPath(view(message.target()));
        if (!path) {
            // A target that parsed but whose path has a broken escape or bad UTF-8 fails the
            // request with 400.
            fail(400);
            return;
        }
        const auto method = message.method_string();
        FRequest.FMethod = QLatin1String(method.data(), static_cast<qsizetype>(method.size()))
                               .toString()
                               .toUpper();
        FRequest.FPath = *path;
        bool form = false;
        for (const auto& field : message) {
            const auto name = field.name_string();
            const auto value = field.value();
            FRequest.FHeaders.emplace_back(std::string(name.data(), name.size()),
                                           std::string(value.data(), value.size()));
            if (field.name() == http::field::content_type && isFormBody(view(value)))
                form = true;
        }
        if (!form)
            FRequest.FBody = std::move(message.body());
        FState = TPyxReadState::rsComplete;
        FPending.clear();
    }
};

TPyxHttpRequestReader::TPyxHttpRequestReader(TPyxReadLimits ALimits)
    : FImpl(std::make_unique<TImpl>()) {
    FImpl->FParser.header_limit(static_cast<std::uint32_t>(ALimits.FMaxHeaderBytes));
    FImpl->FParser.body_limit(ALimits.FMaxBodyBytes);
    // Eager parsing lets one put() run past the header into the body instead of stopping after the
    // header.
    FImpl->FParser.eager(true);
}

TPyxHttpRequestReader::~TPyxHttpRequestReader() = default;

TPyxReadState TPyxHttpRequestReader::feed(std::string_view ABytes) {
    TImpl& impl = *FImpl;
    if (impl.FState != TPyxReadState::rsNeedMore)
        return impl.FState;
    impl.FPending.append(ABytes);
    // The parser may take only part of the buffer per call. What it used is erased and the rest is
    // offered again, until the parser wants more, fails, finishes, or takes nothing.
    while (!impl.FPending.empty()) {
        boost::system::error_code error;
        const std::size_t used = impl.FParser.put(
            boost::asio::const_buffer(impl.FPending.data(), impl.FPending.size()), error);
        impl.FPending.erase(0, used);
        if (error == http::error::need_more)
            break;
        if (error) {
            impl.fail(statusOf(error));
            return impl.FState;
        }
        if (impl.FParser.is_done()) {
            // Bytes left once the request is done belong to a following request and are only
            // noted, never parsed.
            impl.FExtraBytes = !impl.FPending.empty();
            impl.finish();
            return impl.FState;
        }
        if (used == 0)
            break;
    }
    impl.watchForContinue();
    return impl.FState;
}

TPyxReadState TPyxHttpRequestReader::state() const {
    return FImpl->FState;
}

int TPyxHttpRequestReader::failureStatus() const {
    return FImpl->FFailure;
}

bool TPyxHttpRequestReader::takeContinueRequest() {
    const bool pending = FImpl->FContinuePending;
    FImpl->FContinuePending = false;
    return pending;
}

bool TPyxHttpRequestReader::hasExtraBytes() const {
    return FImpl->FExtraBytes;
}

// Moves the request out, so a second call yields an emptied one.
TPyxHttpRequest TPyxHttpRequestReader::takeRequest() {
    return std::move(FImpl->FRequest);
}
