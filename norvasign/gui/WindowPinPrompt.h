#pragma once

#include "TokenLogin.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

class IDialogs;

// Asks for PINs with a password box on the window's thread. A connection thread
// waits for the answer at most ATimeout; a box answered later is ignored.
class TWindowPinPrompt final : public IPinPrompt {
public:
    TWindowPinPrompt(QWidget& AWindow, IDialogs& ADialogs,
                     std::chrono::milliseconds ATimeout = std::chrono::seconds(60));

    std::optional<QString> askPin(const TPinRequest& ARequest) override;

    static QString caption();
    // The token and the certificate, then the warning on a line of its own.
    static QString promptText(const TPinRequest& ARequest);

private:
    QPointer<QWidget> FWindow;
    IDialogs& FDialogs;
    std::chrono::milliseconds FTimeout;
};
