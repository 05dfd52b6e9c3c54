/*
 * Starts the photo watcher detached when it is not already up. start() holds lock_ so two decoding
 * threads cannot both launch one. It first checks the child it last started, then the pid file's
 * lock.
 */
#include "utility/photo/watcher_start.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utility/log/run_log.h"
#include "utility/process/detached_process.h"
#include "utility/process/folder_lock.h"
#include "utility/text/file_name.h"

bool isExecutableFile(const std::string& path) {
    const std::string fsPath = fsName(path);
    struct stat info;
    return ::stat(fsPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(fsPath.c_str(), X_OK) == 0;
}

bool WatcherStarter::startedChildRuns() {
    // A value of -1 means none was started yet, or the last start failed.
    if (child_ <= 0) return false;
    // WNOHANG returns 0 while the child still runs; any other result, reaped or an error, forgets
    // it.
    if (::waitpid(child_, nullptr, WNOHANG) == 0) return true;
    child_ = -1;
    return false;
}

void WatcherStarter::start(const std::string& program, const std::string& pidFile) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool running = startedChildRuns();
    // startedChildRuns runs first on every call, so an ended child is reaped even when the lock is
    // held elsewhere.
    if (running || FolderLock::heldElsewhere(fsName(pidFile))) return;
    logLine("start wlt service\n");
    // execve takes the path as it is, relative to the working directory.
    const std::string path = fsName(program.find('/') == std::string::npos ? "./" + program : program);
    const char* const argv[] = {path.c_str(), nullptr};
    child_ = startDetachedProcess(argv);
}
