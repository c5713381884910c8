#pragma once

#include "PyxCustomService.h"
#include "PyxCustomXMLService.h"
#include "PyxService.h"
#include "PyxServicesDaemon.h"
#include "trace/PyxTraceSink.h"

#include <condition_variable>
#include <memory>
#include <mutex>

// An XML service shaped like the shutdown service, with operations for the tests:
//   isShutdownTime  appends <isShutdownTime><![CDATA[-1]]></isShutdownTime>
//   echo            <root>, <text>, <segments> and <segment> of the request
//   twoErrors       AddError(7, "primeiro"), AddError(9, "segundo ]]> fim")
//   fail            raises Exception("falhou")
//   errorThenFail   AddError(3, "antes"), then raises
//   accepted        sets status 202
//   x               appends <x/>
class TTestShutdownService : public TPyxCustomXMLService {
public:
    explicit TTestShutdownService(QString AName = QStringLiteral("shutdown-service"))
        : FName(std::move(AName)) {}

    QString GetServiceName() const override { return FName; }
    const TPyxOperationTable& Operations() const override { return classOperations(); }
    static const TPyxOperationTable& classOperations();

    void isShutdownTime(TPyxRequestParams& AParams);
    void echo(TPyxRequestParams& AParams);
    void twoErrors(TPyxRequestParams& AParams);
    void fail(TPyxRequestParams& AParams);
    void errorThenFail(TPyxRequestParams& AParams);
    void accepted(TPyxRequestParams& AParams);
    void x(TPyxRequestParams& AParams);

private:
    QString FName;
};

// A class below it: its own "echo" wins over the ancestor's; "onlyHere" is its own.
class TTestDerivedService final : public TTestShutdownService {
public:
    TTestDerivedService()
        : TTestShutdownService(QStringLiteral("derived-service")) {}

    const TPyxOperationTable& Operations() const override { return classOperations(); }
    static const TPyxOperationTable& classOperations();

    void echo(TPyxRequestParams& AParams);
    void onlyHere(TPyxRequestParams& AParams);
};

// A custom service without documents: "errors" records two errors, "hello" sets a text.
class TTestPlainService final : public TPyxCustomService {
public:
    QString GetServiceName() const override { return QStringLiteral("plain-service"); }
    const TPyxOperationTable& Operations() const override { return classOperations(); }
    static const TPyxOperationTable& classOperations();

    void errors(TPyxRequestParams& AParams);
    void hello(TPyxRequestParams& AParams);
};

// A bare service that answers with its tag as body text, or raises when told to.
class TTaggedService final : public TPyxService {
public:
    TTaggedService(QString AName, QString ATag, bool AFails = false)
        : FName(std::move(AName))
        , FTag(std::move(ATag))
        , FFails(AFails) {}

    QString GetServiceName() const override { return FName; }
    void HandleRequest(const TPyxHttpContext& AContext, const TPyxHttpRequest& ARequestInfo,
                       TPyxHttpReply& AResponseInfo, const TPyxTraceNode& ATraceNode) override;

private:
    QString FName;
    QString FTag;
    bool FFails;
};

// Holds every request inside HandleRequest until released.
class TGateService final : public TPyxService {
public:
    QString GetServiceName() const override { return QStringLiteral("gate"); }
    void HandleRequest(const TPyxHttpContext& AContext, const TPyxHttpRequest& ARequestInfo,
                       TPyxHttpReply& AResponseInfo, const TPyxTraceNode& ATraceNode) override;

    // Waits until AInside requests are held.
    bool waitInside(int AInside);
    void release();
    // Set by the destructor, read after it (the test owns the memory it points to).
    bool* FDestroyed = nullptr;
    ~TGateService() override;

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    int FInside = 0;
    bool FOpen = false;
};

// A daemon on a system-chosen loopback port with the test services registered, and
// an in-memory trace sink while it lives.
class TTestDaemon final {
public:
    TTestDaemon();
    ~TTestDaemon();

    TPyxServicesDaemon& daemon() { return *FDaemon; }
    int port() const { return FDaemon->boundPort(); }
    TTestShutdownService& shutdown() { return *FShutdown; }
    TPyxMemoryTraceSink& trace() { return *FSink; }
    // The trace nodes sent so far.
    std::vector<TPyxTraceRecord> records() const;
    void start();

private:
    std::shared_ptr<TPyxMemoryTraceSink> FSink;
    std::unique_ptr<TPyxServicesDaemon> FDaemon;
    TTestShutdownService* FShutdown = nullptr;
};
