#pragma once

#include "Server.utils.Logger.h"
#include "TokenLogin.h"

#include <QString>

#include <memory>

// The sign service's remote methods. Keeps nothing between calls: every call
// builds its own store access and signer, so calls may come from many threads.
class TSMSignService final {
public:
    // ALogin: how tokens that want a PIN are logged in to; by default no one is asked.
    explicit TSMSignService(QString AStoreFolder = defaultStoreFolder(),
                            TLogger ALogger = TLogger(),
                            std::shared_ptr<TTokenLogin> ALogin = nullptr);

    // The ";"-joined certificate list, or an empty text (failure logged).
    QString getListCertificate();
    // The signed document, a failure text, or an empty text (failure logged).
    QString SignDocument(const QString& AXMLNF, const QString& ASerialNumber);

    // The user's certificate store.
    static QString defaultStoreFolder();

private:
    QString FStoreFolder;
    TLogger FLogger;
    std::shared_ptr<TTokenLogin> FLogin;
};
