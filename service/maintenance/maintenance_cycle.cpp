#include "service/maintenance/maintenance_cycle.h"

namespace tolvane::maintenance {

namespace {
constexpr std::chrono::milliseconds kSecond{1000};
// The long sleep is cut so the thread still ends soon after the service stops.
constexpr std::chrono::milliseconds kSleepSlice{100};
}  // namespace

MaintenanceCycle::MaintenanceCycle(int listIntervalSeconds, Environment environment)
    : listIntervalSeconds_(listIntervalSeconds), environment_(std::move(environment)) {}

void MaintenanceCycle::add(MaintenanceTask task) { tasks_.push_back(std::move(task)); }

void MaintenanceCycle::runTasks(MaintenanceTask::When when) {
    for (const MaintenanceTask& task : tasks_)
        if (task.when == when) task.run();
}

void MaintenanceCycle::runCycle() {
    runTasks(MaintenanceTask::When::CycleStart);
    const int interval = environment_.sweepIntervalSeconds();
    const int seconds = listIntervalSeconds_;
    const long long cycle = ++cycle_;

    if (interval == 0) {
        for (long long i = 0; i < seconds * 10LL && environment_.running(); ++i) environment_.sleep(kSleepSlice);
        return;
    }
    if (seconds <= 0) return;
    bool sweepDue = false;
    for (int i = 0; i < seconds && environment_.running(); ++i) {
        // The clock runs on over the cycles, so a long interval still comes round.
        if ((i + seconds * cycle) % interval == 0) sweepDue = true;
        environment_.sleep(kSecond);
        runTasks(MaintenanceTask::When::EachSecond);
    }
    if (sweepDue) runTasks(MaintenanceTask::When::Sweep);
}

void MaintenanceCycle::runWhileRunning() {
    while (environment_.running()) runCycle();
}

}  // namespace tolvane::maintenance
