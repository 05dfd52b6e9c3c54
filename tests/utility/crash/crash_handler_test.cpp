/*
 * Checks the crash handler by forking a child that installs it and then writes through a null
 * pointer, then reading how the child ended from its wait status. The child turns core files off
 * first, so a mode that lets the signal kill it leaves no dump behind. The restart case also
 * crashes on a spawned thread that marks itself as a pool worker and expects the restart command
 * to run only for the main-thread crash.
 */
#include "utility/crash/crash_handler.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace {

void crashNow() {
    // Volatile keeps the compiler from dropping the store, so the write really reaches the null
    // address and faults.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// Runs a crashing child with the given mode and returns its wait status.
int crashInChild(int mode, const std::string& restartCommand, bool onPoolWorker) {
    // The crash happens in a forked child so it ends that process and not the test runner; the
    // parent only waits and returns the status.
    pid_t pid = ::fork();
    if (pid == 0) {
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        installCrashHandler(mode, restartCommand);
        if (onPoolWorker) {
            std::thread worker([] {
                // The worker marks itself and prepares for crash handling before it faults, so the
                // handler sees a crash on a pool worker.
                markPoolWorkerThread();
                prepareThreadForCrashHandling();
                crashNow();
            });
            worker.join();
        } else {
            crashNow();
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

bool appears(const std::string& path) {
    // Polls up to 100 times at 20 ms, giving the restart command about two seconds to create its
    // marker file.
    for (int i = 0; i < 100; ++i) {
        struct stat info;
        if (::stat(path.c_str(), &info) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(CrashHandler, ModesDecideHowTheProcessEnds) {
    struct Case {
        int mode;
        bool endsQuietly;  // _exit without a core, rather than death by the signal
    } cases[] = {{1, true}, {2, true}, {99, true}, {0, false}, {3, false}};
    for (const Case& c : cases) {
        int status = crashInChild(c.mode, "", false);
        if (c.endsQuietly) {
            ASSERT_TRUE(WIFEXITED(status)) << "mode " << c.mode;
            // A quiet end is a normal exit whose status is 128 plus the signal number, for example
            // 139 where SIGSEGV is 11.
            EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV) << "mode " << c.mode;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << "mode " << c.mode;
            EXPECT_EQ(WTERMSIG(status), SIGSEGV) << "mode " << c.mode;
        }
    }
}

TEST(CrashHandler, ResumeModeIsTreatedAsEndQuietly) {
    // This installs the handler in the test process itself, which is why the loop below puts the
    // default dispositions back.
    EXPECT_EQ(installCrashHandler(kCrashResume, ""), kCrashEndQuietly);
    // leave this process with the default behaviour again
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(s, SIG_DFL);
}

TEST(CrashHandler, RestartModeRunsTheCommandExceptOnPoolWorkers) {
    TempDir dir;
    for (bool onPoolWorker : {false, true}) {
        std::string marker = dir.file(onPoolWorker ? "worker" : "main");
        int status = crashInChild(kCrashRestart, "touch " + marker, onPoolWorker);
        ASSERT_TRUE(WIFEXITED(status));
        // The marker file must exist after the main-thread crash and must not exist after the
        // pool-worker crash.
        EXPECT_EQ(appears(marker), !onPoolWorker) << (onPoolWorker ? "worker" : "main thread");
    }
}

}  // namespace
