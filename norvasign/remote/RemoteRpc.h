#pragma once

#include "RemoteClass.h"

#include <QString>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// JSON-RPC 2.0 error codes: the standard ones and two of the server's own.
enum class TRpcErrorCode : int {
    recParseError = -32700,
    recInvalidRequest = -32600,
    recMethodNotFound = -32601,
    recInvalidParams = -32602,
    recInternalError = -32603,
    recServerBusy = -32000,
    recBrokenFrame = -32001,
};

// Longest caller text (such as a method name) an error message repeats, in characters.
inline constexpr qsizetype cMaxEchoedText = 256;

// A JSON-RPC error reply with id null, for errors outside any request.
std::string rpcErrorReply(TRpcErrorCode ACode, const QString& AMessage);

// The requests of one session: request text in, reply text (or none) out.
// Holds the session's instance of each server class it has called; they are
// destroyed with the session, on the thread that destroys it.
class TRpcSession final {
public:
    // Replies longer than AMaxReply bytes become internal-error replies.
    TRpcSession(std::shared_ptr<const TServerClassRegistry> ARegistry, std::size_t AMaxReply);
    ~TRpcSession();
    TRpcSession(const TRpcSession&) = delete;
    TRpcSession& operator=(const TRpcSession&) = delete;

    // Never throws for anything a caller sends; nullopt for notifications.
    // The request is taken so that its memory goes as soon as it is parsed.
    std::optional<std::string> handle(std::string ARequest);

private:
    void* instanceOf(const TServerClassDef& AClass);

    std::shared_ptr<const TServerClassRegistry> FRegistry;
    std::size_t FMaxReply;
    std::map<const TServerClassDef*, std::shared_ptr<void>> FInstances;
};
