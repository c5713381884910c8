/*
 * Asks for a token PIN through IDialogs, directly on the window's thread, or from another thread
 * by queuing the box onto the window's thread and blocking on a condition variable. A
 * TPendingAnswer shared through shared_ptr stays alive for whichever side finishes last.
 */
#include "WindowPinPrompt.h"

#include "Dialogs.h"

#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Shared by the waiting thread and the box, which may outlive the wait.
struct TPendingAnswer {
    std::mutex FLock;
    std::condition_variable FAnswered;
    std::optional<QString> FAnswer;
    // Read by the wait predicate, so a spurious wakeup does not end the wait early.
    bool FDone = false;
    // Set by the waiter on timeout; a box that has not opened yet then never opens.
    bool FAbandoned = false;
};

} // namespace

TWindowPinPrompt::TWindowPinPrompt(QWidget& AWindow, IDialogs& ADialogs,
                                   std::chrono::milliseconds ATimeout)
    : FWindow(&AWindow)
    , FDialogs(ADialogs)
    , FTimeout(ATimeout) {}

QString TWindowPinPrompt::caption() {
    return QStringLiteral("PIN do certificado digital");
}

QString TWindowPinPrompt::promptText(const TPinRequest& ARequest) {
    QString text = QStringLiteral("Informe o PIN do token \"%1\" para assinar com o certificado "
                                  "\"%2\".")
                       .arg(ARequest.FTokenName, ARequest.FCertificateName);
    if (!ARequest.FWarning.isEmpty()) {
        text += QLatin1Char('\r') + ARequest.FWarning;
    }
    return text;
}

std::optional<QString> TWindowPinPrompt::askPin(const TPinRequest& ARequest) {
    QWidget* window = FWindow.data();
    // QPointer has nulled the destroyed window, so nobody can answer and the result is no PIN.
    if (window == nullptr) {
        return std::nullopt;
    }
    const QString text = promptText(ARequest);
    if (QThread::currentThread() == window->thread()) {
        return FDialogs.inputPassword(window, caption(), text);
    }
    auto pending = std::make_shared<TPendingAnswer>();
    // The lambda holds this reference, so the dialogs object must outlive any queued box.
    IDialogs& dialogs = FDialogs;
    // Dropped by Qt when the window is gone before it runs.
    QMetaObject::invokeMethod(
        window,
        [pending, window, &dialogs, text] {
            {
                const std::lock_guard lock(pending->FLock);
                if (pending->FAbandoned) {
                    return;
                }
            }
            std::optional<QString> answer = dialogs.inputPassword(window, caption(), text);
            const std::lock_guard lock(pending->FLock);
            pending->FAnswer = std::move(answer);
            pending->FDone = true;
            pending->FAnswered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(pending->FLock);
    // The flag is set under the same lock the box checks, so a box still waiting in the queue sees
    // it; a box already open still writes its answer, which nobody reads.
    if (!pending->FAnswered.wait_for(lock, FTimeout, [&pending] { return pending->FDone; })) {
        pending->FAbandoned = true;
        return std::nullopt;
    }
    return std::move(pending->FAnswer);
}
