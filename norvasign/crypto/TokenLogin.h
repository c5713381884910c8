#pragma once

#include "NssHeaders.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

// What a PIN prompt shows: the token, the certificate wanted and, when the token
// or earlier attempts give cause, a warning about locking.
struct TPinRequest {
    QString FTokenName;
    QString FCertificateName;
    QString FWarning;
};

// Asks a person for a token's PIN or a database's password.
class IPinPrompt {
public:
    virtual ~IPinPrompt() = default;
    // nullopt when the person cancels or does not answer in time.
    virtual std::optional<QString> askPin(const TPinRequest& ARequest) = 0;
};

// Logs in to tokens with PINs asked of a prompt, one token at a time, so that
// calls waiting for the same token ask once. A token stays logged in for the
// process until logOutAll(). Without a prompt it only says what is missing.
class TTokenLogin final {
public:
    explicit TTokenLogin(std::shared_ptr<IPinPrompt> APrompt = nullptr);
    TTokenLogin(const TTokenLogin&) = delete;
    TTokenLogin& operator=(const TTokenLogin&) = delete;

    // Attempts per call: the third one comes with a warning.
    static constexpr int cMaxAttempts = 3;

    // Returns once ASlot is logged in; raises Exception with the reason otherwise.
    void logIn(PK11SlotInfo* ASlot, const QString& ACertificateName);
    static void logOutAll();

private:
    QString warningFor(PK11SlotInfo* ASlot, const QString& ATokenName) const;

    std::shared_ptr<IPinPrompt> FPrompt;
    std::mutex FLock;
    // Wrong PINs in a row per token, over calls.
    std::map<QString, int> FFailures;
};
