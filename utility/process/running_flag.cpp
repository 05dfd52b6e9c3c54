/*
 * Keeps one atomic flag that every service loop reads; it starts set, is cleared to stop, and is
 * set again by tests.
 */
#include "utility/process/running_flag.h"

#include <atomic>
#include <thread>

namespace {
std::atomic<int> runningFlag{1};
}

bool serviceRunning() { return runningFlag.load(std::memory_order_relaxed) != 0; }
void clearServiceRunning() { runningFlag.store(0); }
void resetServiceRunning() { runningFlag.store(1); }

void pauseWhileRunning(std::chrono::milliseconds delay) {
    const auto until = std::chrono::steady_clock::now() + delay;
    // The flag is checked every 50 ms, so a clear ends the pause within about that long.
    while (serviceRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
