#include "HttpEngine.h"

#include "HttpConnection.h"

#include <sys/socket.h>
#include <sys/time.h>

TPyxHttpEngine::TPyxHttpEngine(IPyxHttpHandler& AHandler, TPyxHttpServerSettings ASettings)
    : FHandler(AHandler)
    , FSettings(std::move(ASettings))
    , FListen(FSettings.FPort, FSettings.FScope)
    , FWorkers(
          FListen, FSettings.FMaxConnections,
          [this](int AFd, const TPyxHttpContext& AContext,
                 const TPyxHttpWorkers::TEnterHandling& AEnterHandling) {
              TPyxHttpConnection(AFd, AContext, FHandler, FSettings).run(AEnterHandling);
          },
          [this](int AFd) { refuse(AFd); }) {
    // Accepted sockets inherit it: a client that does not read its reply holds its
    // thread no longer than one that does not send its request.
    timeval sendTimeout{};
    sendTimeout.tv_sec = static_cast<time_t>(FSettings.FRequestTimeout.count() / 1000);
    sendTimeout.tv_usec =
        static_cast<suseconds_t>((FSettings.FRequestTimeout.count() % 1000) * 1000);
    for (const TFileDescriptor& socket : FListen.sockets())
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    FWorkers.start();
}

TPyxHttpEngine::~TPyxHttpEngine() {
    FListen.stopListening();
    FWorkers.stop(FSettings.FStopGrace);
}

void TPyxHttpEngine::refuse(int AFd) const {
    const std::string reply = ownHttpReply(503, FSettings);
    // Never let a refusal hold up the thread that accepts.
    [[maybe_unused]] const ssize_t sent =
        ::send(AFd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(AFd, SHUT_WR);
    char sink[4096];
    while (::recv(AFd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}
