/*
 * Keeps a daemon's service pointers in a vector behind one mutex, which every member locks. Items
 * returns a copy, so callers can walk it without holding the lock.
 */
#include "PyxServiceList.h"

#include "PyxService.h"

#include <algorithm>

void TPyxServiceList::Add(TPyxService* AService) {
    const std::lock_guard lock(FLock);
    FItems.push_back(AService);
}

void TPyxServiceList::Remove(TPyxService* AService) {
    const std::lock_guard lock(FLock);
    const auto found = std::find(FItems.begin(), FItems.end(), AService);
    if (found != FItems.end())
        FItems.erase(found);
}

void TPyxServiceList::Clear() {
    const std::lock_guard lock(FLock);
    FItems.clear();
}

TPyxService* TPyxServiceList::FindByName(const QString& AName) const {
    const std::lock_guard lock(FLock);
    for (TPyxService* service : FItems) {
        if (service->GetServiceName() == AName)
            return service;
    }
    return nullptr;
}

int TPyxServiceList::Count() const {
    const std::lock_guard lock(FLock);
    return static_cast<int>(FItems.size());
}

std::vector<TPyxService*> TPyxServiceList::Items() const {
    const std::lock_guard lock(FLock);
    return FItems;
}
