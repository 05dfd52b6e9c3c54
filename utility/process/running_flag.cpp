#include "utility/process/running_flag.h"

#include <atomic>

namespace {
std::atomic<int> runningFlag{1};
}

bool serviceRunning() { return runningFlag.load(std::memory_order_relaxed) != 0; }
void clearServiceRunning() { runningFlag.store(0); }
void resetServiceRunning() { runningFlag.store(1); }
