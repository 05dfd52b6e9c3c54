/*
 * Starts a program with posix_spawn and no arguments, working in the given folder, with standard
 * input from /dev/null and standard output and error in files. The pid is kept for signal() and
 * waitForExit(). waitForExit() polls waitpid without blocking; once it reaps the child it sets
 * pid_ to -1, so signal() and the destructor leave the pid alone. The destructor kills and reaps a
 * child that is still running.
 */
#include "tests/support/program_process.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/temp_dir.h"

extern char** environ;

ProgramProcess::ProgramProcess(const std::string& binary, const std::string& folder, const std::string& outputName)
    : outputPath_(folder + "/" + outputName) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child changes into `folder` before exec, so the program runs with it as its working
    // directory. addchdir_np is a glibc extension.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string errorPath = outputPath_ + ".err";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = binary;
    // argv needs mutable char pointers, so the path is copied into a local string whose buffer
    // lives through the spawn call.
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn uses the path as given, without a PATH search, and passes this process's
    // environment to the child.
    const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + binary);
    pid_ = pid;
}

ProgramProcess::~ProgramProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ProgramProcess::signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
}

std::optional<int> ProgramProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // This is the raw wait status; callers decode it with macros such as WIFEXITED.
            return status;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::string ProgramProcess::output() const { return readFileBytes(outputPath_); }
