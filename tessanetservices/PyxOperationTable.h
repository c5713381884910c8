#pragma once

#include <QString>

#include <functional>
#include <vector>

class TPyxCustomService;
class TPyxRequestParams;

using TPyxOperation = std::function<void(TPyxCustomService&, TPyxRequestParams&)>;

// The operations a service class publishes, by name, chained to its ancestor's table.
class TPyxOperationTable final {
public:
    struct TEntry {
        QString FName;
        TPyxOperation FHandler;
    };

    // Only this many characters of a requested name take part in the lookup.
    static constexpr qsizetype cMaxNameLength = 255;

    TPyxOperationTable(const TPyxOperationTable* AAncestor, std::vector<TEntry> AEntries);

    // The operation named AName: this table first, then the ancestors', nearest first;
    // ASCII letters match without regard to case. Null when none has it.
    const TPyxOperation* find(const QString& AName) const;

    // An entry that calls AHandler on the service it is run for, which is a TService.
    template <class TService>
    static TEntry entry(const QString& AName, void (TService::*AHandler)(TPyxRequestParams&)) {
        return {AName, [AHandler](TPyxCustomService& AService, TPyxRequestParams& AParams) {
                    (static_cast<TService&>(AService).*AHandler)(AParams);
                }};
    }

private:
    const TPyxOperationTable* FAncestor;
    std::vector<TEntry> FEntries;
};
