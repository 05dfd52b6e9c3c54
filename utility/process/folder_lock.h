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

private:
    int fd_ = -1;
};
