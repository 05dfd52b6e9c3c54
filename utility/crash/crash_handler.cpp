#include "utility/crash/crash_handler.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "utility/log/run_log.h"
#include "utility/process/detached_process.h"

namespace {

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

volatile sig_atomic_t crashMode = 0;
char restartCommandLine[1024];
thread_local bool poolWorker = false;

void writeStderr(const char* text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Reads TracerPid from /proc/self/status with async-signal-safe calls only.
bool debuggerAttached() {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return false;
    buffer[n] = '\0';
    const char* field = std::strstr(buffer, "TracerPid:");
    if (!field) return false;
    field += std::strlen("TracerPid:");
    while (*field == ' ' || *field == '\t') ++field;
    return *field >= '1' && *field <= '9';
}

// The restart command, detached from this process: the new instance needs
// the ports and sockets we hold, and we end right after starting it.
void runRestartCommand() {
    if (restartCommandLine[0] == '\0') return;
    static const char* const argv[] = {"/bin/sh", "-c", restartCommandLine, nullptr};
    startDetachedProcess(argv);
}

void onFatalSignal(int signal, siginfo_t*, void*) {
    if (debuggerAttached()) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    writeStderr("fatal signal caught, process ends\n");
    if (crashMode == kCrashRestart && !poolWorker) runRestartCommand();
    // The last lines before the crash are the ones worth reading; after the
    // restart, since reading a damaged heap may fault again.
    writeQueuedLogLinesAfterCrash();
    ::_exit(128 + signal);
}

// A signal stack owned by one thread; switched off before its memory goes.
class AlternateStack {
public:
    AlternateStack() : memory_(std::make_unique<char[]>(kSize)) {
        stack_t stack{};
        stack.ss_sp = memory_.get();
        stack.ss_size = kSize;
        ::sigaltstack(&stack, nullptr);
    }
    ~AlternateStack() {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;

private:
    static constexpr std::size_t kSize = 64 * 1024;
    std::unique_ptr<char[]> memory_;
};

void installAlternateStack() { thread_local AlternateStack stack; }

}  // namespace

int installCrashHandler(int mode, const std::string& restartCommand) {
    if (mode == kCrashResume) mode = kCrashEndQuietly;
    if (mode != kCrashEndQuietly && mode != kCrashRestart) return mode;

    std::strncpy(restartCommandLine, restartCommand.c_str(), sizeof restartCommandLine - 1);
    restartCommandLine[sizeof restartCommandLine - 1] = '\0';
    crashMode = mode;
    installAlternateStack();

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
    return mode;
}

void markPoolWorkerThread() { poolWorker = true; }

void prepareThreadForCrashHandling() {
    if (crashMode != 0) installAlternateStack();
}
