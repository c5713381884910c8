#pragma once

#include "Console.h"
#include "Skips.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

// Runs one job through the core and records what it reports.
struct TJobRecord {
    std::vector<std::pair<QString, int>> FItems;
    std::vector<int> FTotals;
    QStringList FSkips; // the lines standard error would show
    QString FError;     // empty when the job ran to its end

    void run(TOperation AOperation, const QString& AOrigem, const QString& ADestino,
             const std::function<void(TJobContext&)>& AOnItem = {}) {
        TJobContext* current = nullptr;
        TJobContext context({[&](const QString& AName, int APercent) {
                                 FItems.emplace_back(AName, APercent);
                                 if (AOnItem) {
                                     AOnItem(*current);
                                 }
                             },
                             [&](int APercent) { FTotals.push_back(APercent); },
                             [&](const QString& AName, const QString& AReason) {
                                 FSkips << skipLine(AOperation, AName, AReason);
                             }},
                            2);
        current = &context;
        try {
            runArchiveJob({AOperation, AOrigem, ADestino}, context);
        } catch (const std::exception& AError) {
            FError = exceptionMessage(AError);
        }
    }
};
