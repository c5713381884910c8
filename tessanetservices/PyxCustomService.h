#pragma once

#include "PyxOperationTable.h"
#include "PyxRequestParams.h"
#include "PyxService.h"

// A service of named operations: the path segment after the service name names the
// operation, found in the class's published table and run with a TPyxRequestParams.
//
// A class publishes its operations in a table chained to its parent class's, and
// returns it from Operations():
//
//   const TPyxOperationTable& TMyService::classOperations() {
//       static const TPyxOperationTable table(
//           &TPyxCustomXMLService::classOperations(),
//           {TPyxOperationTable::entry("isShutdownTime", &TMyService::isShutdownTime)});
//       return table;
//   }
//   const TPyxOperationTable& TMyService::Operations() const { return classOperations(); }
class TPyxCustomService : public TPyxService {
public:
    void HandleRequest(const TPyxHttpContext& AContext, const TPyxHttpRequest& ARequestInfo,
                       TPyxHttpReply& AResponseInfo, const TPyxTraceNode& ATraceNode) override;

    // Traces the name and answers 404 "Operação do serviço não encontrada!".
    virtual void OperationNotFound(TPyxRequestParams& AParams);
    // Appends "erro <code>: <message>\r\n" to the reply's body text.
    virtual void AddError(TPyxRequestParams& AParams, int ACode, const QString& AMessage);
    // Splits the path into segments and sets the reply's cache fields; false ends the
    // request without running an operation.
    virtual bool ParseRequest(TPyxRequestParams& AParams);
    // Runs the operation named by the second segment, or OperationNotFound.
    virtual void Execute(TPyxRequestParams& AParams);

    // The operations of the object's class: its own table, chained to its ancestors'.
    virtual const TPyxOperationTable& Operations() const;
    // This class's table, for derived tables to chain to. Empty.
    static const TPyxOperationTable& classOperations();
};
