/*
 * Decides the start mode from the arguments and draws the random delay that spreads unattended
 * checks over 30 to 60 seconds.
 */
#include "UnattendedMode.h"

#include <random>

int randomBelow(int ABound) {
    std::random_device seed;
    std::mt19937 generator(seed());
    return std::uniform_int_distribution<int>(0, ABound - 1)(generator);
}

TStartMode startMode(const QStringList& AArguments, const TRandomBelow& ARandom) {
    TStartMode mode;
    if (AArguments.isEmpty() || AArguments.first() != QStringLiteral("/auto")) {
        return mode;
    }
    mode.FUnattended = true;
    if (AArguments.size() == 1) {
        // ARandom(30000) returns 0 to 29999, so a draw of 12345 gives 42345 ms.
        mode.FDelay = std::chrono::milliseconds(30000 + ARandom(30000));
    }
    return mode;
}
