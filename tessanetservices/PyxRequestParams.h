#pragma once

#include "PyxTrace.h"
#include "http/HttpHandler.h"

#include <QStringList>

#include <memory>

class TPyxXmlDocument;

// Everything one request of a custom service carries, from its arrival to its reply.
// Made when the service receives the request and gone when it has been handled.
class TPyxRequestParams final {
public:
    TPyxRequestParams(const TPyxHttpContext& AContext, const TPyxHttpRequest& ARequestInfo,
                      TPyxHttpReply& AResponseInfo, const TPyxTraceNode& ATraceNode);
    ~TPyxRequestParams();
    TPyxRequestParams(const TPyxRequestParams&) = delete;
    TPyxRequestParams& operator=(const TPyxRequestParams&) = delete;

    const TPyxHttpContext& FContext;
    const TPyxHttpRequest& FRequestInfo;
    TPyxHttpReply& FResponseInfo;
    // Set by XML services.
    std::unique_ptr<TPyxXmlDocument> FRequestXML;
    std::unique_ptr<TPyxXmlDocument> FResponseXML;
    // The path's segments: normally the service name, then the operation name.
    QStringList FSegments;
    int FSegmentCount = 0;
    // None when the request is not traced.
    TPyxTraceNode FTraceNode;
};
