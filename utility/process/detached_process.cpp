#include "utility/process/detached_process.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// In the child, before execve: async-signal-safe calls only.
[[noreturn]] void becomeDetached(const char* const argv[]) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    }
    ::close_range(3, ~0U, 0);
    // Actions first, then the mask: a signal pending now must not reach one
    // of our handlers in the child.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], const_cast<char* const*>(argv), environ);
    ::_exit(127);
}

}  // namespace

pid_t startDetachedProcess(const char* const argv[]) {
    // _Fork, unlike fork, runs no fork handlers and takes no allocator
    // locks: a crash inside malloc must not hang the restart.
    const pid_t child = ::_Fork();
    if (child == 0) becomeDetached(argv);
    return child < 0 ? -1 : child;
}
