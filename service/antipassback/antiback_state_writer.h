#pragma once
// Writes the area server's state files back in batches, on a thread of its
// own, so that a check on the reactor thread only changes memory. Each
// batch replaces a changed file whole and atomically (synced, then renamed),
// so a crash leaves the old or the new file and loses at most the changes of
// the last interval; the destructor writes what is still pending, so a clean
// stop loses nothing. A file that could not be written is tried again with
// the next batch; the failure is logged at most once a minute.
//
// Threads: record and flush are called by the owner (the reactor thread,
// under the endpoint's mutex); the writer thread is started by the
// constructor and joined by the destructor. lock_ guards pending_, the
// counters, lastWriteOk_ and stopping_; the files'
// contents as last written (files_) belong to the writer thread alone once it
// runs. Nothing is logged or written to disk under lock_; flush waits on it
// for the writer thread, which never takes the endpoint's mutex.

#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "utility/log/log_throttle.h"

namespace tolvane::antipassback {

class AntibackStateWriter {
public:
    enum FileIndex { kPositions = 0, kRemaining = 1 };

    struct File {
        std::string path;
        std::string section;
        std::string lineEnd = "\n";
        std::map<std::string, std::string> entries;  // as on disk at start
        bool writable = true;                        // false: never replaced in this run
    };

    AntibackStateWriter(std::array<File, 2> files, std::chrono::milliseconds interval);
    ~AntibackStateWriter();
    AntibackStateWriter(const AntibackStateWriter&) = delete;
    AntibackStateWriter& operator=(const AntibackStateWriter&) = delete;

    // A key's new value for the next batch; nothing removes the key (its
    // card was dropped).
    void record(FileIndex file, const std::string& key, std::optional<std::string> value);

    // Writes everything recorded so far now and waits for it; false when a
    // file could not be written.
    bool flush();

private:
    using Changes = std::map<std::string, std::optional<std::string>>;

    void run();
    // Applies a batch to files_ and replaces the changed files; false when one failed.
    bool writeBatch(std::array<Changes, 2>& batch);

    const std::chrono::milliseconds interval_;
    std::array<File, 2> files_;
    std::array<bool, 2> unwritten_{false, false};  // changed since last written (writer thread)
    LogThrottle failures_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::array<Changes, 2> pending_;
    unsigned long long recorded_ = 0;       // changes recorded
    unsigned long long written_ = 0;        // of them, handed to a finished batch
    unsigned long long flushRequests_ = 0;  // flush calls
    unsigned long long flushesServed_ = 0;  // of them, answered by a finished batch
    bool lastWriteOk_ = true;
    bool stopping_ = false;

    std::thread thread_;  // last: started when everything above is ready
};

}  // namespace tolvane::antipassback
