#pragma once

#include <QString>

#include <mutex>
#include <vector>

class TPyxService;

// The services of a daemon in registration order. It does not own them. Safe to read
// from connection threads while services register.
class TPyxServiceList final {
public:
    void Add(TPyxService* AService);
    void Remove(TPyxService* AService);
    void Clear();
    // The first service whose GetServiceName() equals AName exactly (with case), or null.
    TPyxService* FindByName(const QString& AName) const;
    int Count() const;
    std::vector<TPyxService*> Items() const;

private:
    mutable std::mutex FLock;
    std::vector<TPyxService*> FItems;
};
