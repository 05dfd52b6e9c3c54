#pragma once
// Reads the run log (GBK) as UTF-8 lines, and what is added to it later,
// across its roll-overs: when the name comes to stand for a new file, the
// rest of the old one is read first, then the new one from its start. Only
// whole lines are handed out; the line being written waits for its end.
// One thread.

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

class LogFollower {
public:
    // `path`: the file's name on disk.
    explicit LogFollower(std::string path);
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // The last `lines` lines there are now (all when none is given). A
    // file not there yet is waited for by poll().
    std::string begin(std::optional<std::size_t> lines);

    // The whole lines added since the last call.
    std::string poll();

    // The end of the file that has no line end yet (a reader that stops).
    std::string rest();

    // Whether a file is open: begin() found one, or poll() has since.
    bool isOpen() const { return fd_ >= 0; }

private:
    bool open();
    void close();
    void readToEnd();
    std::string takeLines();

    const std::string path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t offset_ = 0;
    std::string pending_;  // GBK bytes read, not yet handed out
};
