/*
 * Implements the test services and the daemon fixture the tests run against. Each service's static
 * operation table is built on first use and points to its base class's table as parent. Operations
 * write to the response documents or reply in AParams, add errors, or throw Exception.
 * TGateService parks each HandleRequest call on a condition variable until release(), so a test
 * can hold a known number of requests in flight. TTestDaemon installs a memory trace sink, creates
 * a loopback daemon with three services, and undoes both in reverse order.
 */
#include "TestServices.h"

#include "Exception.h"
#include "PyxXmlDocument.h"
#include "trace/PyxTraceDispatch.h"

#include <chrono>

void TTestShutdownService::isShutdownTime(TPyxRequestParams& AParams) {
    AParams.FResponseXML->root()
        .appendElement(QStringLiteral("isShutdownTime"))
        .appendCData(QStringLiteral("-1"));
}

void TTestShutdownService::echo(TPyxRequestParams& AParams) {
    TPyxXmlElement root = AParams.FResponseXML->root();
    const TPyxXmlElement request = AParams.FRequestXML->root();
    // Mirrors how the request was parsed: root element name, its text, FSegmentCount and each
    // entry of FSegments.
    root.appendElement(QStringLiteral("root")).appendText(request.name());
    root.appendElement(QStringLiteral("text")).appendText(request.text());
    root.appendElement(QStringLiteral("segments"))
        .appendText(QString::number(AParams.FSegmentCount));
    for (const QString& segment : AParams.FSegments)
        root.appendElement(QStringLiteral("segment")).appendText(segment);
}

void TTestShutdownService::twoErrors(TPyxRequestParams& AParams) {
    AddError(AParams, 7, QStringLiteral("primeiro"));
    // The message contains "]]>", which cannot appear unchanged inside a CDATA section.
    AddError(AParams, 9, QStringLiteral("segundo ]]> fim"));
}

void TTestShutdownService::fail(TPyxRequestParams&) {
    throw Exception(QStringLiteral("falhou"));
}

void TTestShutdownService::errorThenFail(TPyxRequestParams& AParams) {
    AddError(AParams, 3, QStringLiteral("antes"));
    // The error is recorded before the throw, so both reach whatever handles the exception.
    throw Exception(QStringLiteral("falhou depois"));
}

void TTestShutdownService::accepted(TPyxRequestParams& AParams) {
    // Only the status changes; nothing is written to the response document.
    AParams.FResponseInfo.setStatus(202);
}

void TTestShutdownService::x(TPyxRequestParams& AParams) {
    AParams.FResponseXML->root().appendElement(QStringLiteral("x"));
}

const TPyxOperationTable& TTestShutdownService::classOperations() {
    using T = TTestShutdownService;
    // A function-local static, built once on first call with thread-safe initialisation; the
    // parent pointer to TPyxCustomXMLService's table links inherited operations.
    static const TPyxOperationTable table(
        &TPyxCustomXMLService::classOperations(),
        {TPyxOperationTable::entry(QStringLiteral("isShutdownTime"), &T::isShutdownTime),
         TPyxOperationTable::entry(QStringLiteral("echo"), &T::echo),
         TPyxOperationTable::entry(QStringLiteral("twoErrors"), &T::twoErrors),
         TPyxOperationTable::entry(QStringLiteral("fail"), &T::fail),
         TPyxOperationTable::entry(QStringLiteral("errorThenFail"), &T::errorThenFail),
         TPyxOperationTable::entry(QStringLiteral("accepted"), &T::accepted),
         TPyxOperationTable::entry(QStringLiteral("x"), &T::x)});
    return table;
}

void TTestDerivedService::echo(TPyxRequestParams& AParams) {
    AParams.FResponseXML->root().appendElement(QStringLiteral("derivedEcho"));
}

void TTestDerivedService::onlyHere(TPyxRequestParams& AParams) {
    AParams.FResponseXML->root().appendElement(QStringLiteral("onlyHere"));
}

const TPyxOperationTable& TTestDerivedService::classOperations() {
    using T = TTestDerivedService;
    // The parent is TTestShutdownService's table, and "echo" is listed here as well.
    static const TPyxOperationTable table(
        &TTestShutdownService::classOperations(),
        {TPyxOperationTable::entry(QStringLiteral("echo"), &T::echo),
         TPyxOperationTable::entry(QStringLiteral("onlyHere"), &T::onlyHere)});
    return table;
}

void TTestPlainService::errors(TPyxRequestParams& AParams) {
    AddError(AParams, 7, QStringLiteral("primeiro"));
    AddError(AParams, 9, QStringLiteral("segundo"));
}

void TTestPlainService::hello(TPyxRequestParams& AParams) {
    AParams.FResponseInfo.setContentText(QStringLiteral("olá"));
}

const TPyxOperationTable& TTestPlainService::classOperations() {
    using T = TTestPlainService;
    // Chained to TPyxCustomService's table rather than the XML service's.
    static const TPyxOperationTable table(
        &TPyxCustomService::classOperations(),
        {TPyxOperationTable::entry(QStringLiteral("errors"), &T::errors),
         TPyxOperationTable::entry(QStringLiteral("hello"), &T::hello)});
    return table;
}

void TTaggedService::HandleRequest(const TPyxHttpContext&, const TPyxHttpRequest&,
                                   TPyxHttpReply& AResponseInfo, const TPyxTraceNode&) {
    // The tag becomes the exception text, so a test can tell which service threw.
    if (FFails)
        throw Exception(FTag);
    AResponseInfo.setContentText(FTag);
}

void TGateService::HandleRequest(const TPyxHttpContext&, const TPyxHttpRequest&,
                                 TPyxHttpReply& AResponseInfo, const TPyxTraceNode&) {
    // The count is raised and announced under the lock before waiting, so waitInside cannot miss
    // it; wait releases the lock while parked.
    std::unique_lock lock(FLock);
    ++FInside;
    FChanged.notify_all();
    // The predicate rechecks FOpen, so spurious wakeups and notifications from other arrivals do
    // not let a request pass; once released, FOpen stays true and later requests go straight
    // through.
    FChanged.wait(lock, [this] { return FOpen; });
    --FInside;
    AResponseInfo.setContentText(QStringLiteral("passou"));
}

// True once at least AInside requests are parked; false after 10 seconds without that.
bool TGateService::waitInside(int AInside) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FInside >= AInside; });
}

void TGateService::release() {
    const std::lock_guard lock(FLock);
    // Set under the lock so no request can test FOpen and then miss this notification.
    FOpen = true;
    FChanged.notify_all();
}

TGateService::~TGateService() {
    // Writes only when a test set the pointer, letting it observe when the service is destroyed.
    if (FDestroyed)
        *FDestroyed = true;
}

// FSink is declared before FDaemon, so it is constructed first and destroyed last.
TTestDaemon::TTestDaemon()
    : FSink(std::make_shared<TPyxMemoryTraceSink>())
    , FDaemon(std::make_unique<TPyxServicesDaemon>(0, TPyxListenScope::lsLoopback)) {
    // Installed before any service exists, so nodes from the first request land in this sink.
    setPyxTraceSink(FSink);
    // adoptService returns a reference to the adopted object; FShutdown stays valid while FDaemon
    // lives.
    FShutdown = &FDaemon->adoptService(std::make_unique<TTestShutdownService>());
    FShutdown->SetDaemon(FDaemon.get());
    FDaemon->adoptService(std::make_unique<TTestDerivedService>()).SetDaemon(FDaemon.get());
    FDaemon->adoptService(std::make_unique<TTestPlainService>()).SetDaemon(FDaemon.get());
}

TTestDaemon::~TTestDaemon() {
    // The daemon goes first, so anything it traces while shutting down still finds the sink.
    FDaemon.reset();
    setPyxTraceSink(nullptr);
}

void TTestDaemon::start() {
    // Kept apart from the constructor so tests can configure services, e.g. SetTraceXML, before
    // requests arrive.
    FDaemon->SetActive(true);
}

std::vector<TPyxTraceRecord> TTestDaemon::records() const {
    // Flushes first so records dispatched but not yet delivered are included.
    flushPyxTrace();
    return FSink->records();
}
