/*
 * Turns exit signals into an orderly stop. The signals are blocked, and a detached thread waits
 * for them synchronously, then clears the running flag, notifies the service manager and logs.
 */
#include "service/core/exit_signal.h"

#include <csignal>
#include <thread>

#include "utility/process/running_flag.h"
#include "utility/log/run_log.h"
#include "utility/process/service_manager_notify.h"

namespace tolvane::core {

void onExitSignal() {
    clearServiceRunning();
    notifyServiceStopping();
    logLine("检测到退出信号\n");
}

void installExitSignalHandler() {
    sigset_t exitSignals;
    sigemptyset(&exitSignals);
    sigaddset(&exitSignals, SIGINT);
    sigaddset(&exitSignals, SIGTERM);
    sigaddset(&exitSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &exitSignals, nullptr);
    // Logging takes the run-log lock, which a real signal handler must not.
    std::thread([exitSignals] {
        for (;;) {
            int signal = 0;
            // Loops forever, so each later signal repeats the stop steps.
            if (sigwait(&exitSignals, &signal) == 0) onExitSignal();
        }
    }).detach();
}

}  // namespace tolvane::core
