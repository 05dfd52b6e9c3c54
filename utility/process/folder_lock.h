#pragma once

#include <string>

// An exclusive lock on a file of the run folder, held for the life of the
// object: two copies of a program in one folder would write the same log,
// settings and record files. The system drops the lock when the process
// ends, however it ends, so a crash never leaves a stale lock behind.
class FolderLock {
public:
    explicit FolderLock(const std::string& path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // False when another process holds the lock (or the file cannot be opened).
    bool held() const { return fd_ >= 0; }

    // Replaces the locked file's content (a pid file carries the holder's
    // pid). False when the lock is not held or the write failed.
    bool writeContent(const std::string& text);

    // True when some process holds the lock on `path` now. Whoever wants to
    // know whether a program is alive asks its lock, not a pid that a reboot
    // may have handed to another process.
    static bool heldElsewhere(const std::string& path);

private:
    int fd_ = -1;
};
