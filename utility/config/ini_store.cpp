/*
 * Keeps one parsed IniDocument per file, keyed by its file-system name and checked against a stamp
 * of modification time in nanoseconds, size and inode; files are written by reading, editing and
 * replacing them whole. load compares the current stamp with the cached one and parses again only
 * when they differ. write takes the in-process write mutex, then the lock-file flock, parses the
 * file afresh, refuses the whole batch if any entry is refused, applies every entry, replaces the
 * file and caches the edited document under its new stamp. All of this state lives in a
 * function-local static created on first use.
 */
#include "utility/config/ini_store.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utility/text/file_name.h"

namespace {

struct FileStamp {
    long long mtimeNs = 0;
    long long size = -1;
    unsigned long long inode = 0;
    bool operator==(const FileStamp& o) const {
        return mtimeNs == o.mtimeNs && size == o.size && inode == o.inode;
    }
};

// The inode is part of the stamp, so a file replaced by another shows up even when size and
// modification time match.
bool stampOf(const std::string& fsPath, FileStamp& stamp, mode_t* mode = nullptr) {
    struct stat info;
    if (::stat(fsPath.c_str(), &info) != 0) return false;
    stamp.mtimeNs = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    stamp.size = static_cast<long long>(info.st_size);
    stamp.inode = static_cast<unsigned long long>(info.st_ino);
    if (mode) *mode = info.st_mode & 07777;
    return true;
}

// Every early return in readWhole and WriterLock releases the descriptor here; close() gives up
// ownership first, so the destructor does not close it a second time.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// bytes is cleared only after the open succeeds; a read error returns false with bytes partly
// filled, and end of file returns true.
bool readWhole(const std::string& fsPath, std::string& bytes) {
    FileDescriptor fd(::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    bytes.clear();
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Other programs write the same file (tolview beside the service): an
// exclusive flock on "<file>.lock" serialises their read-edit-replace, so
// neither undoes the other's change. Held for the object's life; without a
// lock file (a read-only folder) the write goes ahead unlocked and fails
// there.
class WriterLock {
public:
    explicit WriterLock(const std::string& fsPath)
        : fd_(::open((fsPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        // flock is retried when a signal interrupts it; any other failure, like a missing lock
        // file, leaves the write unlocked. The lock lasts until fd_ is closed with the object.
        while (fd_.get() >= 0 && ::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

private:
    FileDescriptor fd_;
};

}  // namespace

struct IniStore::Impl {
    struct Cached {
        FileStamp stamp;
        std::shared_ptr<const IniDocument> document;
    };
    std::mutex cacheLock;
    std::map<std::string, Cached> cache;
    std::mutex writeLock;
};

IniStore& IniStore::instance() {
    static IniStore store;
    return store;
}

IniStore::Impl& IniStore::impl() {
    static Impl state;
    return state;
}

std::shared_ptr<const IniDocument> IniStore::load(const std::string& gbkPath) {
    const std::string fsPath = fsName(gbkPath);
    Impl& state = impl();
    std::lock_guard<std::mutex> guard(state.cacheLock);
    FileStamp stamp;
    // A file that cannot be stat'ed drops its entry, so a later file of that name is parsed anew.
    if (!stampOf(fsPath, stamp)) {
        state.cache.erase(fsPath);
        return nullptr;
    }
    auto it = state.cache.find(fsPath);
    if (it != state.cache.end() && it->second.stamp == stamp) return it->second.document;

    std::string bytes;
    // A read failure returns null but keeps any older entry; its stamp differs, so the next load
    // tries again.
    if (!readWhole(fsPath, bytes)) return nullptr;
    auto document = std::make_shared<const IniDocument>(IniDocument::parse(bytes));
    // The file may have changed while it was read; then the next load reads it again.
    FileStamp after;
    // Cached only when the stamp did not change during the read; the parsed document is returned
    // either way.
    if (stampOf(fsPath, after) && after == stamp) state.cache[fsPath] = Impl::Cached{stamp, document};
    return document;
}

bool IniStore::write(const std::string& gbkPath, std::string_view section, std::string_view key,
                     std::string_view value, std::string* refused) {
    return write(gbkPath, section, {{std::string(key), std::string(value)}}, refused);
}

bool IniStore::write(const std::string& gbkPath, std::string_view section,
                     const std::vector<std::pair<std::string, std::string>>& entries, std::string* refused) {
    Impl& state = impl();
    std::lock_guard<std::mutex> writeGuard(state.writeLock);
    const std::string fsPath = fsName(gbkPath);
    WriterLock otherWriters(fsPath);
    // Read afresh under the lock, not from the cache: another process may
    // have replaced the file within the cache's time stamp resolution.
    std::string bytes;
    // A file that cannot be read starts as an empty document, so writing to a missing file creates
    // it holding one section.
    IniDocument edited = readWhole(fsPath, bytes) ? IniDocument::parse(bytes) : IniDocument();
    // Every entry is checked before any is set, so a refused batch leaves the file and cache
    // untouched.
    for (const auto& [key, value] : entries) {
        if (std::optional<std::string> why = edited.refusal(section, key, value)) {
            if (refused) *refused = *why;
            return false;
        }
    }
    for (const auto& [key, value] : entries) edited.set(section, key, value);
    // A failed replacement returns false with no reason and leaves the cache as it was.
    if (!replaceFileWhole(gbkPath, edited.serialize())) return false;

    // cacheLock comes last, after the file is in place; if the new stamp cannot be read, the old
    // entry stays and the next load's stamp check decides.
    std::lock_guard<std::mutex> cacheGuard(state.cacheLock);
    FileStamp stamp;
    if (stampOf(fsPath, stamp))
        state.cache[fsPath] = Impl::Cached{stamp, std::make_shared<const IniDocument>(std::move(edited))};
    return true;
}
