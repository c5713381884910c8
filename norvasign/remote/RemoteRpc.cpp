/*
 * Answers one JSON-RPC 2.0 request per handle call within a session, turning the message text into
 * a call of a registered server method, and its result or error into reply text. handle parses
 * with a depth limit, checks the envelope, and resolves "Class.method" through the shared
 * registry. It then maps params to the method's declared parameter names with argumentsFor and
 * runs the method on an instance created once per class for the session. Failures travel as
 * TRpcFailure, thrown by fail and turned into error replies at the end of handle. Replies are
 * built as text, so the id is echoed exactly as written, read back from the raw request by the
 * small scanners over valid JSON. The raw request, the parsed JSON and the argument strings are
 * each released as soon as the next stage holds its own copy.
 */
#include "RemoteRpc.h"

#include "Exception.h"

#include <nlohmann/json.hpp>

using TJson = nlohmann::ordered_json;

namespace {

// Deeper than any request needs; keeps hostile nesting from eating the stack or memory.
constexpr std::size_t cMaxDepth = 32;
// The null id of replies to messages whose id is unknown or invalid.
constexpr std::string_view cNullId = "null";

// Thrown by fail and by the parser callback; handle catches it and turns its code and message into
// an error reply.
struct TRpcFailure {
    TRpcErrorCode FCode;
    QString FMessage;
};

// QString's std::string conversions use UTF-8.
std::string toUtf8(const QString& AText) {
    return AText.toStdString();
}

QString fromUtf8(const std::string& AText) {
    return QString::fromStdString(AText);
}

// Compact output without ASCII escaping; invalid UTF-8 is replaced with U+FFFD instead of making
// dump throw.
std::string dump(const TJson& AJson) {
    return AJson.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

TJson errorObject(TRpcErrorCode ACode, const QString& AMessage) {
    // ordered_json keeps insertion order, so code is written before message.
    TJson error;
    error["code"] = static_cast<int>(ACode);
    error["message"] = toUtf8(AMessage);
    return error;
}

// The id goes back as the token the caller wrote: numbers keep their exact text.
std::string replyText(std::string_view AId, std::string_view AMember, std::string_view AValue) {
    // Example: AId 7, AMember result and AValue "ok" give {"jsonrpc":"2.0","id":7,"result":"ok"};
    // AValue must already be JSON text, and the 32 extra bytes cover the fixed text.
    std::string reply;
    reply.reserve(AId.size() + AMember.size() + AValue.size() + 32);
    reply.append(R"({"jsonrpc":"2.0","id":)").append(AId).append(",\"");
    reply.append(AMember).append("\":").append(AValue).append("}");
    return reply;
}

// Written straight into the reply, with the escapes nlohmann's dump() would use.
void appendJsonString(std::string& AOut, std::string_view AText) {
    static constexpr char hex[] = "0123456789abcdef";
    AOut += '"';
    // Bytes from 0x80 up pass through unchanged, so UTF-8 sequences stay intact.
    for (const char ch : AText) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"':
            AOut += "\\\"";
            break;
        case '\\':
            AOut += "\\\\";
            break;
        case '\b':
            AOut += "\\b";
            break;
        case '\f':
            AOut += "\\f";
            break;
        case '\n':
            AOut += "\\n";
            break;
        case '\r':
            AOut += "\\r";
            break;
        case '\t':
            AOut += "\\t";
            break;
        default:
            if (byte < 0x20) {
                AOut += "\\u00";
                AOut += hex[byte >> 4];
                AOut += hex[byte & 0xF];
            } else {
                AOut += ch;
            }
        }
    }
    AOut += '"';
}

// Holds at most the UTF-8 result and the reply at once.
std::string resultReply(std::string_view AId, QString AResult) {
    const std::string utf8 = toUtf8(AResult);
    // Clearing the by-value QString frees its UTF-16 copy before the reply is allocated.
    AResult = QString();
    std::string reply;
    // An eighth of slack for escapes, plus the fixed JSON around the value, so most results fit
    // without reallocating.
    reply.reserve(AId.size() + utf8.size() + utf8.size() / 8 + 48);
    reply.append(R"({"jsonrpc":"2.0","id":)").append(AId).append(R"(,"result":)");
    appendJsonString(reply, utf8);
    reply += '}';
    return reply;
}

std::string errorReply(std::string_view AId, TRpcErrorCode ACode, const QString& AMessage) {
    // The error object goes through nlohmann so that its message is escaped; the id is still
    // spliced in as text.
    return replyText(AId, "error", dump(errorObject(ACode, AMessage)));
}

// At most AMax characters of AText, never splitting a surrogate pair.
QString cut(const QString& AText, qsizetype AMax) {
    qsizetype units = 0;
    // Counts code points, not UTF-16 units: with AMax 2, an emoji (a surrogate pair) followed by a
    // letter takes three units, and both are kept. A lone surrogate counts as one.
    for (qsizetype points = 0; units < AText.size() && points < AMax; ++points) {
        const bool pair = AText[units].isHighSurrogate() && units + 1 < AText.size() &&
                          AText[units + 1].isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return AText.left(units);
}

// Scanners over a text already known to be valid JSON.
std::size_t skipBlanks(std::string_view AText, std::size_t APos) {
    while (APos < AText.size() && (AText[APos] == ' ' || AText[APos] == '\t' ||
                                   AText[APos] == '\n' || AText[APos] == '\r'))
        ++APos;
    return APos;
}

// APos at the opening quote; returns the position after the closing one.
std::size_t skipString(std::string_view AText, std::size_t APos) {
    // The byte after a backslash is skipped, so an escaped quote does not end the string.
    for (++APos; APos < AText.size() && AText[APos] != '"'; ++APos) {
        if (AText[APos] == '\\')
            ++APos;
    }
    return APos + 1;
}

// Returns the end of the value starting at APos. For a string, that is after its closing quote;
// for a container, after its closing bracket. For a number or literal, it is the first comma,
// blank or closing bracket of the enclosing container. Example: in [1,{"a":2}], starting at the
// first [, it returns the position after the last ].
std::size_t skipValue(std::string_view AText, std::size_t APos) {
    std::size_t depth = 0;
    while (APos < AText.size()) {
        const char ch = AText[APos];
        if (ch == '"') {
            APos = skipString(AText, APos);
        } else if (ch == '{' || ch == '[') {
            ++depth;
            ++APos;
        } else if (ch == '}' || ch == ']') {
            if (depth == 0)
                return APos;
            --depth;
            ++APos;
        } else if (depth == 0 &&
                   (ch == ',' || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r')) {
            return APos;
        } else {
            ++APos;
        }
        // At this point depth is 0 only after a top-level string or after the bracket that closed
        // the value, so the value is complete.
        if (depth == 0 && (ch == '"' || ch == '}' || ch == ']'))
            return APos;
    }
    return APos;
}

bool keyIs(std::string_view AToken, std::string_view AName) {
    // Without escapes, the text between the quotes is the key itself; an escaped key is decoded by
    // the parser before comparing.
    if (AToken.find('\\') == std::string_view::npos)
        return AToken.substr(1, AToken.size() - 2) == AName;
    return TJson::parse(AToken).get<std::string>() == AName;
}

// The text of the object's member AName as written; the last one when it repeats,
// as the parser keeps the last value.
std::string_view memberToken(std::string_view AObject, std::string_view AName) {
    std::string_view found;
    // Starts just past the object's opening brace; the text is known to be valid JSON, so the scan
    // follows its grammar without checks.
    std::size_t pos = skipBlanks(AObject, 0) + 1;
    for (;;) {
        pos = skipBlanks(AObject, pos);
        if (pos >= AObject.size() || AObject[pos] != '"')
            return found;
        const std::size_t keyEnd = skipString(AObject, pos);
        const std::string_view key = AObject.substr(pos, keyEnd - pos);
        // Skips the colon between key and value, along with any blanks around it.
        const std::size_t valueStart = skipBlanks(AObject, skipBlanks(AObject, keyEnd) + 1);
        const std::size_t valueEnd = skipValue(AObject, valueStart);
        // Every member is scanned, so a later repeat of the key replaces an earlier match.
        if (keyIs(key, AName))
            found = AObject.substr(valueStart, valueEnd - valueStart);
        pos = skipBlanks(AObject, valueEnd);
        if (pos >= AObject.size() || AObject[pos] != ',')
            return found;
        ++pos;
    }
}

[[noreturn]] void fail(TRpcErrorCode ACode, const QString& AMessage) {
    throw TRpcFailure{ACode, AMessage};
}

// Each value's UTF-8 text goes from the JSON as soon as it has become a QString.
QStringList argumentsFor(const TRemoteMethodDef& AMethod, TJson* AParams) {
    const QStringList& names = AMethod.FParamNames;
    QStringList args;
    // A missing params, or an empty list or object, counts as no arguments, which only a method
    // without parameters accepts.
    if (AParams == nullptr || AParams->empty()) {
        if (!names.isEmpty())
            fail(TRpcErrorCode::recInvalidParams,
                 QStringLiteral("Parâmetros inválidos: esperados %1.").arg(names.join(", ")));
        return args;
    }
    auto stringOf = [](TJson& AValue, const QString& AName) {
        // Values that are not text are refused, not converted.
        if (!AValue.is_string())
            fail(TRpcErrorCode::recInvalidParams,
                 QStringLiteral("Parâmetros inválidos: %1 deve ser texto.").arg(AName));
        auto& text = AValue.get_ref<std::string&>();
        const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        // Swapping with an empty string releases the buffer, which clear() need not do.
        std::string().swap(text);
        return value;
    };
    if (AParams->is_array()) {
        // Positional params must match the declared count exactly and are taken in declaration
        // order.
        if (AParams->size() != static_cast<std::size_t>(names.size()))
            fail(TRpcErrorCode::recInvalidParams,
                 QStringLiteral("Parâmetros inválidos: esperados %1, recebidos %2.")
                     .arg(names.size())
                     .arg(AParams->size()));
        for (qsizetype i = 0; i < names.size(); ++i)
            args << stringOf((*AParams)[static_cast<std::size_t>(i)], names[i]);
        return args;
    }
    // Named parameters match exactly; every one must be given once.
    if (AParams->size() != static_cast<std::size_t>(names.size()))
        fail(TRpcErrorCode::recInvalidParams,
             QStringLiteral("Parâmetros inválidos: esperados %1.").arg(names.join(", ")));
    // A parsed object has unique keys, so an equal count plus every declared name found leaves no
    // room for an unknown name.
    for (const QString& name : names) {
        const auto it = AParams->find(toUtf8(name));
        if (it == AParams->end())
            fail(TRpcErrorCode::recInvalidParams,
                 QStringLiteral("Parâmetros inválidos: falta %1.").arg(name));
        args << stringOf(*it, name);
    }
    return args;
}

} // namespace

std::string rpcErrorReply(TRpcErrorCode ACode, const QString& AMessage) {
    // For messages whose id cannot be known, such as unparsable text.
    return errorReply(cNullId, ACode, AMessage);
}

TRpcSession::TRpcSession(std::shared_ptr<const TServerClassRegistry> ARegistry,
                         std::size_t AMaxReply)
    : FRegistry(std::move(ARegistry))
    , FMaxReply(AMaxReply) {}

TRpcSession::~TRpcSession() = default;

void* TRpcSession::instanceOf(const TServerClassDef& AClass) {
    // One instance per class per session, created on first use and kept until the session ends;
    // keyed by the definition's address.
    auto& instance = FInstances[&AClass];
    if (!instance)
        instance = AClass.create();
    return instance.get();
}

std::optional<std::string> TRpcSession::handle(std::string ARequest) {
    // The parser would stop at a NUL byte and run what came before it.
    if (ARequest.find('\0') != std::string_view::npos)
        return rpcErrorReply(TRpcErrorCode::recParseError,
                             QStringLiteral("JSON ilegível: byte nulo na mensagem."));
    TJson request;
    try {
        // The outermost value is at depth 0.
        request = TJson::parse(ARequest, [](int ADepth, TJson::parse_event_t, TJson&) {
            // With cMaxDepth 32, depths 0 to 31 pass; any event at depth 32 or more aborts the
            // parse by throwing out of it.
            if (static_cast<std::size_t>(ADepth) >= cMaxDepth)
                throw TRpcFailure{TRpcErrorCode::recParseError,
                                  QStringLiteral("JSON ilegível: aninhamento profundo demais.")};
            return true;
        });
    } catch (const TRpcFailure& failure) {
        // The depth failure is caught here, before the general handler can wrap it as parser text.
        return rpcErrorReply(failure.FCode, failure.FMessage);
    } catch (const std::exception& error) {
        // The parser's text quotes what it read last, which may be the whole message.
        return rpcErrorReply(TRpcErrorCode::recParseError,
                             QStringLiteral("JSON ilegível: %1")
                                 .arg(cut(QString::fromUtf8(error.what()), cMaxEchoedText)));
    }

    // Errors found before the id is read are answered with a null id.
    std::string id(cNullId);
    bool notification = false;
    try {
        if (!request.is_object())
            fail(TRpcErrorCode::recInvalidRequest,
                 QStringLiteral("Requisição inválida: a mensagem não é um objeto."));
        const auto idIt = request.find("id");
        // A request without an id member is a notification, even if it fails later; an id of null
        // is not.
        notification = idIt == request.end();
        if (!notification) {
            if (!idIt->is_string() && !idIt->is_number() && !idIt->is_null())
                fail(TRpcErrorCode::recInvalidRequest,
                     QStringLiteral("Requisição inválida: id deve ser número, texto ou null."));
            // id holds its own copy of the raw token, so a number keeps the exact digits the
            // caller wrote, which a round trip through the parsed value could alter.
            id = memberToken(ARequest, "id");
        }
        // With the id copied, the raw text is freed before the call runs.
        ARequest = std::string();
        const auto version = request.find("jsonrpc");
        // Only the string "2.0" passes; the number 2.0 does not.
        if (version == request.end() || *version != "2.0")
            fail(TRpcErrorCode::recInvalidRequest,
                 QStringLiteral("Requisição inválida: jsonrpc deve ser \"2.0\"."));
        const auto methodIt = request.find("method");
        if (methodIt == request.end() || !methodIt->is_string())
            fail(TRpcErrorCode::recInvalidRequest,
                 QStringLiteral("Requisição inválida: method deve ser texto."));
        const auto paramsIt = request.find("params");
        TJson* params = paramsIt == request.end() ? nullptr : &*paramsIt;
        if (params && !params->is_array() && !params->is_object())
            fail(TRpcErrorCode::recInvalidRequest,
                 QStringLiteral("Requisição inválida: params deve ser lista ou objeto."));

        const QString fullName = fromUtf8(methodIt->get<std::string>());
        // Split at the first dot: "Sign.run" gives class Sign and method run, and "a.b.c" gives
        // class a and method b.c; a name without a dot is unknown.
        const qsizetype dot = fullName.indexOf(u'.');
        const TServerClassDef* serverClass =
            dot < 0 ? nullptr : FRegistry->findClass(fullName.left(dot));
        const TRemoteMethodDef* method =
            serverClass ? TServerClassRegistry::findMethod(*serverClass, fullName.mid(dot + 1))
                        : nullptr;
        if (!method)
            fail(TRpcErrorCode::recMethodNotFound,
                 QStringLiteral("Método desconhecido: %1").arg(cut(fullName, cMaxEchoedText)));
        QStringList args = argumentsFor(*method, params);
        // The parsed request is dropped once the arguments have been copied into QStrings.
        request = TJson();

        QString result;
        try {
            result = method->FCall(instanceOf(*serverClass), args);
            // A method may return an argument itself: the reply then owns its only copy.
            args.clear();
        } catch (const std::exception& error) {
            // Only std::exception becomes an internal error; this fail throws on to the outer
            // handler below.
            fail(TRpcErrorCode::recInternalError,
                 QStringLiteral("Erro interno: %1").arg(exceptionMessage(error)));
        }
        // A notification still runs its method; only the reply is withheld.
        if (notification)
            return std::nullopt;
        std::string text = resultReply(id, std::move(result));
        // An oversized reply is replaced by a short error reply that carries the same id.
        if (text.size() > FMaxReply)
            fail(TRpcErrorCode::recInternalError,
                 QStringLiteral("Erro interno: resposta acima do limite de tamanho."));
        return text;
    } catch (const TRpcFailure& failure) {
        // A well-formed notification is never answered; a malformed message is.
        if (notification && failure.FCode != TRpcErrorCode::recInvalidRequest)
            return std::nullopt;
        return errorReply(id, failure.FCode, failure.FMessage);
    }
}
