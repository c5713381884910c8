#include "RemoteRpc.h"

#include "Exception.h"

#include <nlohmann/json.hpp>

using TJson = nlohmann::ordered_json;

namespace {

// Deeper than any request needs; keeps hostile nesting from eating the stack or memory.
constexpr std::size_t cMaxDepth = 32;

struct TRpcFailure {
    TRpcErrorCode FCode;
    QString FMessage;
};

std::string toUtf8(const QString& AText) {
    return AText.toStdString();
}

QString fromUtf8(const std::string& AText) {
    return QString::fromStdString(AText);
}

std::string dump(const TJson& AJson) {
    return AJson.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

TJson errorObject(TRpcErrorCode ACode, const QString& AMessage) {
    TJson error;
    error["code"] = static_cast<int>(ACode);
    error["message"] = toUtf8(AMessage);
    return error;
}

TJson errorReplyJson(const TJson& AId, TRpcErrorCode ACode, const QString& AMessage) {
    TJson reply;
    reply["jsonrpc"] = "2.0";
    reply["id"] = AId;
    reply["error"] = errorObject(ACode, AMessage);
    return reply;
}

[[noreturn]] void fail(TRpcErrorCode ACode, const QString& AMessage) {
    throw TRpcFailure{ACode, AMessage};
}

QStringList argumentsFor(const TRemoteMethodDef& AMethod, const TJson* AParams) {
    const QStringList& names = AMethod.FParamNames;
    QStringList args;
    if (AParams == nullptr || AParams->empty()) {
        if (!names.isEmpty())
            fail(TRpcErrorCode::recInvalidParams,
                 QStringLiteral("Parâmetros inválidos: esperados %1.").arg(names.join(", ")));
        return args;
    }
    auto stringOf = [](const TJson& AValue, const QString& AName) {
        if (!AValue.is_string())
            fail(TRpcErrorCode::recInvalidParams,
                 QStringLiteral("Parâmetros inválidos: %1 deve ser texto.").arg(AName));
        return fromUtf8(AValue.get<std::string>());
    };
    if (AParams->is_array()) {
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
    return dump(errorReplyJson(nullptr, ACode, AMessage));
}

TRpcSession::TRpcSession(std::shared_ptr<const TServerClassRegistry> ARegistry,
                         std::size_t AMaxReply)
    : FRegistry(std::move(ARegistry))
    , FMaxReply(AMaxReply) {}

TRpcSession::~TRpcSession() = default;

void* TRpcSession::instanceOf(const TServerClassDef& AClass) {
    auto& instance = FInstances[&AClass];
    if (!instance)
        instance = AClass.create();
    return instance.get();
}

std::optional<std::string> TRpcSession::handle(std::string_view ARequest) {
    TJson request;
    try {
        request = TJson::parse(ARequest, [](int ADepth, TJson::parse_event_t, TJson&) {
            if (static_cast<std::size_t>(ADepth) > cMaxDepth)
                throw TRpcFailure{TRpcErrorCode::recParseError,
                                  QStringLiteral("JSON ilegível: aninhamento profundo demais.")};
            return true;
        });
    } catch (const TRpcFailure& failure) {
        return dump(errorReplyJson(nullptr, failure.FCode, failure.FMessage));
    } catch (const std::exception& error) {
        return dump(errorReplyJson(nullptr, TRpcErrorCode::recParseError,
                                   QStringLiteral("JSON ilegível: %1").arg(error.what())));
    }

    TJson id = nullptr;
    bool notification = false;
    try {
        if (!request.is_object())
            fail(TRpcErrorCode::recInvalidRequest,
                 QStringLiteral("Requisição inválida: a mensagem não é um objeto."));
        const auto idIt = request.find("id");
        notification = idIt == request.end();
        if (!notification) {
            if (!idIt->is_string() && !idIt->is_number() && !idIt->is_null())
                fail(TRpcErrorCode::recInvalidRequest,
                     QStringLiteral("Requisição inválida: id deve ser número, texto ou null."));
            id = *idIt;
        }
        const auto version = request.find("jsonrpc");
        if (version == request.end() || *version != "2.0")
            fail(TRpcErrorCode::recInvalidRequest,
                 QStringLiteral("Requisição inválida: jsonrpc deve ser \"2.0\"."));
        const auto methodIt = request.find("method");
        if (methodIt == request.end() || !methodIt->is_string())
            fail(TRpcErrorCode::recInvalidRequest,
                 QStringLiteral("Requisição inválida: method deve ser texto."));
        const auto paramsIt = request.find("params");
        const TJson* params = paramsIt == request.end() ? nullptr : &*paramsIt;
        if (params && !params->is_array() && !params->is_object())
            fail(TRpcErrorCode::recInvalidRequest,
                 QStringLiteral("Requisição inválida: params deve ser lista ou objeto."));

        const QString fullName = fromUtf8(methodIt->get<std::string>());
        const qsizetype dot = fullName.indexOf(u'.');
        const TServerClassDef* serverClass =
            dot < 0 ? nullptr : FRegistry->findClass(fullName.left(dot));
        const TRemoteMethodDef* method =
            serverClass ? TServerClassRegistry::findMethod(*serverClass, fullName.mid(dot + 1))
                        : nullptr;
        if (!method)
            fail(TRpcErrorCode::recMethodNotFound,
                 QStringLiteral("Método desconhecido: %1").arg(fullName));
        const QStringList args = argumentsFor(*method, params);

        QString result;
        try {
            result = method->FCall(instanceOf(*serverClass), args);
        } catch (const std::exception& error) {
            fail(TRpcErrorCode::recInternalError,
                 QStringLiteral("Erro interno: %1").arg(exceptionMessage(error)));
        }
        if (notification)
            return std::nullopt;
        TJson reply;
        reply["jsonrpc"] = "2.0";
        reply["id"] = id;
        reply["result"] = toUtf8(result);
        std::string text = dump(reply);
        if (text.size() > FMaxReply)
            fail(TRpcErrorCode::recInternalError,
                 QStringLiteral("Erro interno: resposta acima do limite de tamanho."));
        return text;
    } catch (const TRpcFailure& failure) {
        // A well-formed notification is never answered; a malformed message is.
        if (notification && failure.FCode != TRpcErrorCode::recInvalidRequest)
            return std::nullopt;
        return dump(errorReplyJson(id, failure.FCode, failure.FMessage));
    }
}
