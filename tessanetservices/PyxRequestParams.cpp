/*
 * Holds references to one request's context, request and reply, plus a copy of its trace node.
 */
#include "PyxRequestParams.h"

#include "PyxXmlDocument.h"

TPyxRequestParams::TPyxRequestParams(const TPyxHttpContext& AContext,
                                     const TPyxHttpRequest& ARequestInfo,
                                     TPyxHttpReply& AResponseInfo, const TPyxTraceNode& ATraceNode)
    : FContext(AContext)
    , FRequestInfo(ARequestInfo)
    , FResponseInfo(AResponseInfo)
    , FTraceNode(ATraceNode) {}

// Defined here, where TPyxXmlDocument is complete, so the unique_ptr members can be destroyed.
TPyxRequestParams::~TPyxRequestParams() = default;
