#pragma once

#include "RenovixTestSupport.h"
#include "moxCheckUpdates.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// One progress event as the checker reported it.
struct TProgressEntry final {
    qint64 FTotal = 0;
    qint64 FCurrent = 0;
    qint64 FElapsedSeconds = 0;
    qint64 FEstimatedSeconds = 0;
    double FAvgSpeed = 0;
};

// What a checker tells through its events, in order.
class TCheckerProbe final {
public:
    explicit TCheckerProbe(TMoxUpdateChecker& AChecker);

    // Log lines, and "done" or "canceled" for the end of each download.
    QStringList FLog;
    QStringList FEnds;
    std::vector<TProgressEntry> FProgress;
    // Runs after each progress event is recorded.
    std::function<void(TMoxUpdateChecker&, const TProgressEntry&)> FOnProgress;
};

// A program folder "Vendas" with its Renovix.ini, a packages folder, the test update
// service and a minisign key; checkers made with setup() talk to the service.
// How a published installer is signed.
enum class TSigning { ssPrehashed, ssLegacy, ssNone };

class CheckerTest : public ::testing::Test {
protected:
    CheckerTest();

    QString folder() const { return FDir.filePath(QStringLiteral("Vendas")); }
    QString settingsPath() const { return folder() + QStringLiteral("/Renovix.ini"); }
    QString packagesDir() const { return FDir.filePath(QStringLiteral("pacotes")); }
    QString installerPath(const QString& AVersion) const;

    TMoxUpdateCheckerSetup setup();
    void writeVersions(const QByteArray& AAppVersion);
    // Lines added to the section [geral] of Renovix.ini.
    void writeSettings(const QByteArray& ALines);
    // Puts the installer of AVersion on the package server, signed with AKey.
    void publish(const QString& AVersion, const QByteArray& AContent,
                 TSigning ASigning = TSigning::ssPrehashed, const TMinisignKey* AKey = nullptr);
    QString publishedPath(const QString& AVersion) const;

    TTestApplication FApplication;
    QTemporaryDir FDir;
    TUpdateService FService;
    TMinisignKey FKey{FDir.path()};
    // Files that the checker opened through the shell, and what the shell answers.
    QStringList FOpened;
    bool FOpenSucceeds = true;
};

// Bytes that no two test installers share by chance.
QByteArray installerBytes(qsizetype ASize, int ASeed = 1);
