/*
 * Runs one request of a named-operation service. HandleRequest wraps the request in a
 * TPyxRequestParams and lets ParseRequest prepare it. Execute then looks the second path segment
 * up in the class's operation table and calls the handler, or OperationNotFound. Derived services
 * override these virtual steps, and the params object carries segments, reply and trace node from
 * one step to the next.
 */
#include "PyxCustomService.h"

#include "Exception.h"
#include "PyxPaths.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace {

// Replies must not be cached: any past date will do, and this one always has.
QDateTime expiredDate() {
    return QDateTime(QDate(1984, 3, 10), QTime(21, 0, 0));
}

} // namespace

void TPyxCustomService::HandleRequest(const TPyxHttpContext& AContext,
                                      const TPyxHttpRequest& ARequestInfo,
                                      TPyxHttpReply& AResponseInfo,
                                      const TPyxTraceNode& ATraceNode) {
    // The params object lives only for this call, so any XML documents it comes to own are freed
    // when HandleRequest returns.
    TPyxRequestParams params(AContext, ARequestInfo, AResponseInfo, ATraceNode);
    // The base always returns true; an override that returns false has already written its own
    // reply, such as a 400.
    if (!ParseRequest(params))
        return;
    // An operation's error is traced and goes no further: the client sees the status
    // set so far and no document.
    try {
        Execute(params);
    } catch (const std::exception& AError) {
        SendTrace(params.FTraceNode, ClassName(), exceptionMessage(AError));
    } catch (...) {
        SendTrace(params.FTraceNode, ClassName(), QStringLiteral("erro desconhecido"));
    }
}

void TPyxCustomService::OperationNotFound(TPyxRequestParams& AParams) {
    // A path like "/svc" has one segment, so the traced name is empty.
    const QString name = AParams.FSegmentCount >= 2 ? AParams.FSegments.at(1) : QString();
    SendTrace(AParams.FTraceNode, QStringLiteral("404"),
              QStringLiteral("Nome de método não encontrado: ") + name);
    AParams.FResponseInfo.setStatus(404);
    AParams.FResponseInfo.setContentText(QStringLiteral("Operação do serviço não encontrada!"));
}

void TPyxCustomService::AddError(TPyxRequestParams& AParams, int ACode, const QString& AMessage) {
    TPyxHttpReply& reply = AParams.FResponseInfo;
    // Calls accumulate, so two errors leave two lines in the body.
    reply.setContentText(reply.contentText() +
                         QStringLiteral("erro %1: %2\r\n").arg(ACode).arg(AMessage));
}

bool TPyxCustomService::ParseRequest(TPyxRequestParams& AParams) {
    AParams.FSegments = pyxPathSegments(AParams.FRequestInfo.FPath);
    AParams.FSegmentCount = static_cast<int>(AParams.FSegments.size());
    AParams.FResponseInfo.setCacheControl(QStringLiteral("no-cache"));
    AParams.FResponseInfo.setExpires(expiredDate());
    return true;
}

void TPyxCustomService::Execute(TPyxRequestParams& AParams) {
    const QString name = AParams.FSegmentCount >= 2 ? AParams.FSegments.at(1) : QString();
    // An empty name skips the lookup, so a path holding only the service segment goes to
    // OperationNotFound.
    const TPyxOperation* operation = name.isEmpty() ? nullptr : Operations().find(name);
    if (operation)
        (*operation)(*this, AParams);
    else
        OperationNotFound(AParams);
}

const TPyxOperationTable& TPyxCustomService::Operations() const {
    return classOperations();
}

const TPyxOperationTable& TPyxCustomService::classOperations() {
    // It has no ancestor and no entries, so find on this table alone returns null for any name.
    static const TPyxOperationTable table(nullptr, {});
    return table;
}
