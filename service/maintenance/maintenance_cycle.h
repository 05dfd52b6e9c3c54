#pragma once
// The maintenance thread's cycle: a list of upkeep tasks, each saying when it
// is due. A cycle runs the tasks due at its start (list reload; uploads and
// rights later), then waits common/list-update-interval (L) seconds one
// second at a time, running the per-second tasks (the test input), and after
// the wait the sweep tasks, when some second of it fell on a multiple of
// net/socket-maintain-interval (I) counted over all cycles. With I at 0 the
// wait is one sleep with no per-second or sweep tasks; with L at 0 or less
// there is no wait.
//
// Threads: built by the coordinator, then used only by the maintenance
// thread; nothing is shared.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::maintenance {

struct MaintenanceTask {
    enum class When {
        CycleStart,  // once per cycle, before the wait
        EachSecond,  // after each second of the wait
        Sweep,       // after a wait that met the sweep interval
    };
    std::string name;
    When when = When::CycleStart;
    std::function<void()> run;
};

class MaintenanceCycle {
public:
    // How the cycle meets the world; tests give it a clock of their own.
    struct Environment {
        std::function<bool()> running;
        std::function<void(std::chrono::milliseconds)> sleep;
        std::function<int()> sweepIntervalSeconds;  // I, read at every cycle
    };

    MaintenanceCycle(int listIntervalSeconds, Environment environment);

    void add(MaintenanceTask task);

    // One cycle: start tasks, the wait, the sweep when due.
    void runCycle();
    // Cycles until the running flag clears.
    void runWhileRunning();

    // Cycles begun so far; the first wait runs with 1.
    int cycleCount() const { return cycle_; }

private:
    void runTasks(MaintenanceTask::When when);

    int listIntervalSeconds_;
    Environment environment_;
    std::vector<MaintenanceTask> tasks_;
    int cycle_ = 0;
};

}  // namespace tolvane::maintenance
