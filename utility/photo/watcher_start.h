#pragma once
// Starts the photo watcher (tolpix) when it is not running. The watcher
// holds an exclusive lock on its pid file for as long as it runs; that lock,
// not the pid written in the file, tells whether it runs (a pid outlives its
// process and may name another one later).
//
// Threads: any; the decoding threads call start(). lock_ guards child_, the
// last watcher this process started, which start() reaps without waiting
// once it has ended, and which counts as running while it has not (it may
// not have taken its lock yet). The watcher itself is not ours to stop: it
// outlives the service.

#include <mutex>
#include <string>
#include <sys/types.h>

class WatcherStarter {
public:
    WatcherStarter() = default;
    WatcherStarter(const WatcherStarter&) = delete;
    WatcherStarter& operator=(const WatcherStarter&) = delete;

    // Starts `program` (a path in the working directory, no arguments)
    // unless the lock on `pidFile` is held or the last one started still
    // runs. Whether it came up is not checked here.
    void start(const std::string& program, const std::string& pidFile);

private:
    bool startedChildRuns();

    std::mutex lock_;
    pid_t child_ = -1;
};

// An executable file at `path`.
bool isExecutableFile(const std::string& path);
