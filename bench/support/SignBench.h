#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "NssHeaders.h"

// A lot of RPS of about ASize bytes, made from the one-RPS sample of the tests.
QString lotOfSize(qsizetype ASize);

// One raw private-key signature of a SHA-1 digest through NSS: the unit of the
// reference rate the sign paths are held against.
void rawSign(SECKEYPrivateKey* AKey);

struct TCount {
    long calls = 0;
    double seconds = 0;
};

// Calls AWork on AThreads threads for ASeconds, adding to ACount.
template <typename TWork>
void run(int AThreads, double ASeconds, TWork AWork, TCount& ACount) {
    using TClock = std::chrono::steady_clock;
    std::atomic<long> calls{0};
    const auto start = TClock::now();
    const auto end = start + std::chrono::duration<double>(ASeconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < AThreads; ++i) {
        threads.emplace_back([&] {
            long mine = 0;
            while (TClock::now() < end) {
                AWork();
                ++mine;
            }
            calls += mine;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ACount.calls += calls;
    ACount.seconds += std::chrono::duration<double>(TClock::now() - start).count();
}
