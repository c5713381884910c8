#pragma once

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>

// A whole number drawn at random from 0 to ABound - 1.
using TRandomBelow = std::function<int(int ABound)>;
// From a generator seeded anew at each call, so each start of the program differs.
int randomBelow(int ABound);

// How Renovix starts: with its window, or unattended with a check after FDelay.
struct TStartMode final {
    bool FUnattended = false;
    std::chrono::milliseconds FDelay{500};
};

// "/auto" exactly as the first argument gives the unattended mode: alone, the check
// comes 30 to 60 seconds after the start; with any second argument after 500 ms.
// Anything else gives the window.
TStartMode startMode(const QStringList& AArguments, const TRandomBelow& ARandom = randomBelow);

// The unattended mode's states; usNone in the interactive one.
enum class TUnattendedState : std::uint8_t {
    usNone,
    usWaiting,
    usChecking,
    usOffering,
    usDownloading,
    usInstalling
};
