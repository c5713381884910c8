#pragma once

#include "FileDescriptor.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <ostream>

// The application object that the checker's event loop needs.
class TTestApplication final {
public:
    TTestApplication();

private:
    int FArgc = 1;
    char FName[16] = "renovix_tests";
    char* FArgv[2] = {FName, nullptr};
    QCoreApplication FApplication;
};

// The test update service (update_service.py) on 127.0.0.1, on a port that the
// system chose, serving the files of its own temporary folder.
class TUpdateService final {
public:
    TUpdateService();
    // HTTPS with the PEM certificate and key given.
    TUpdateService(const QString& ACertificate, const QString& AKey);
    ~TUpdateService();
    TUpdateService(const TUpdateService&) = delete;
    TUpdateService& operator=(const TUpdateService&) = delete;

    int port() const { return FPort; }
    // "http://127.0.0.1:port" + APath ("https://" with a certificate).
    QString url(const QString& APath) const;
    // The folder that the package server serves ("/mox/Vendas/x" is AFolder/Vendas/x).
    QString root() const { return FRoot.path(); }

    // The reply body of the version check.
    void setVersionReply(const QByteArray& AReply);
    // The fields of the last check the service accepted, decoded.
    QJsonObject lastFields() const;

private:
    void start(const QStringList& AExtra);

    QTemporaryDir FRoot;
    QProcess FProcess;
    int FPort = 0;
    bool FSecure = false;
};

// A self-signed certificate for 127.0.0.1 and its key, made with openssl.
class TTestCertificate final {
public:
    explicit TTestCertificate(const QString& AFolder);
    const QString& certificate() const { return FCertificate; }
    const QString& key() const { return FKey; }

private:
    QString FCertificate;
    QString FKey;
};

// A minisign key pair made by the minisign tool, without a password.
class TMinisignKey final {
public:
    explicit TMinisignKey(const QString& AFolder, const QString& AName = QStringLiteral("chave"));

    // The base64 line of the public key file.
    QString publicKeyLine() const;
    QString publicKeyFile() const { return FPublicFile; }
    // Signs AFile into AFile + ".minisig" (prehashed; legacy when asked).
    void sign(const QString& AFile, bool ALegacy = false) const;

private:
    QString FPublicFile;
    QString FSecretFile;
};

// A loopback port where nobody listens: connections are refused.
class TRefusingPort final {
public:
    TRefusingPort();
    int port() const { return FPort; }

private:
    int FPort = 0;
    TFileDescriptor FSocket;
};

// A loopback port whose listening queue is full: connections are never answered.
class TSilentPort final {
public:
    TSilentPort();
    int port() const { return FPort; }

private:
    int FPort = 0;
    TFileDescriptor FListener;
    TFileDescriptor FWaiting[4];
};

// Runs a program to its end; the exit code, or -1 when it did not end normally.
int runTool(const QString& AProgram, const QStringList& AArguments, QByteArray* AOutput = nullptr);

// Test failures show texts as text, carriage returns as "\r".
inline void PrintTo(const QString& AText, std::ostream* AOut) {
    *AOut << '"' << QString(AText).replace(QLatin1Char('\r'), QLatin1String("\\r")).toStdString()
          << '"';
}
