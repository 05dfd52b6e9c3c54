#include "tools/tolvane_log/log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "utility/text/charset.h"

namespace {

constexpr std::size_t kBlock = 65536;

// Where the last `lines` lines of the open file begin.
off_t startOfLastLines(int fd, off_t size, std::size_t lines) {
    if (lines == 0) return size;
    std::size_t found = 0;
    char block[kBlock];
    for (off_t end = size; end > 0;) {
        const off_t start = end > static_cast<off_t>(kBlock) ? end - static_cast<off_t>(kBlock) : 0;
        const ssize_t n = ::pread(fd, block, static_cast<std::size_t>(end - start), start);
        if (n <= 0) return 0;
        for (off_t i = start + n - 1; i >= start; --i) {
            // The file's own last line end closes the last line; it starts none.
            if (block[i - start] == '\n' && i != size - 1 && ++found == lines) return i + 1;
        }
        end = start;
    }
    return 0;
}

}  // namespace

LogFollower::LogFollower(std::string path) : path_(std::move(path)) {}

LogFollower::~LogFollower() { close(); }

bool LogFollower::open() {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        close();
        return false;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    offset_ = 0;
    return true;
}

void LogFollower::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void LogFollower::readToEnd() {
    if (fd_ < 0) return;
    struct stat info {};
    // Cut short in place (copytruncate): read on from its new start.
    if (::fstat(fd_, &info) == 0 && info.st_size < offset_) offset_ = 0;
    char block[kBlock];
    for (;;) {
        const ssize_t n = ::pread(fd_, block, sizeof block, offset_);
        if (n <= 0) return;
        pending_.append(block, static_cast<std::size_t>(n));
        offset_ += n;
    }
}

// A line end is never part of a GBK character, so whole lines convert alone.
std::string LogFollower::takeLines() {
    const std::size_t end = pending_.rfind('\n');
    if (end == std::string::npos) return "";
    std::string lines = gbkToUtf8(std::string_view(pending_).substr(0, end + 1));
    pending_.erase(0, end + 1);
    return lines;
}

std::string LogFollower::begin(std::optional<std::size_t> lines) {
    close();
    pending_.clear();
    if (!open()) return "";
    struct stat info {};
    if (lines && ::fstat(fd_, &info) == 0) offset_ = startOfLastLines(fd_, info.st_size, *lines);
    readToEnd();
    return takeLines();
}

std::string LogFollower::poll() {
    if (fd_ < 0) {
        if (!open()) return "";
    }
    readToEnd();
    struct stat named {};
    // Between the move and the new file the name stands for nothing: the
    // old file is read on until it does.
    if (::stat(path_.c_str(), &named) != 0 || (named.st_dev == device_ && named.st_ino == inode_))
        return takeLines();
    // Rolled over: what the old file got after the last read, then the new one.
    readToEnd();
    std::string text = takeLines();
    if (!pending_.empty()) text += gbkToUtf8(std::exchange(pending_, "")) + "\n";
    close();
    if (open()) {
        readToEnd();
        text += takeLines();
    }
    return text;
}

std::string LogFollower::rest() { return gbkToUtf8(std::exchange(pending_, "")); }
