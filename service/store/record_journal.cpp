#include "service/store/record_journal.h"

#include <pthread.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "utility/log/run_log.h"
#include "utility/text/file_name.h"

namespace tolvane::store {

namespace {

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kReadChunk = 1 << 20;
const char kPrefix[] = "records-";
const char kSuffix[] = ".jnl";
constexpr std::size_t kDigits = 20;

void putU32(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putU64(char* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t getU32(const char* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

std::uint64_t getU64(const char* at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

std::uint32_t payloadCrc(std::string_view payload) {
    const uLong start = crc32(0L, Z_NULL, 0);
    return static_cast<std::uint32_t>(
        crc32_z(start, reinterpret_cast<const Bytef*>(payload.data()), payload.size()));
}

// The payload comes first so that its part is computed outside the lock,
// before the sequence is known.
std::uint32_t entryCrc(std::uint32_t payloadPart, const char* header) {
    return static_cast<std::uint32_t>(crc32(payloadPart, reinterpret_cast<const Bytef*>(header), 12));
}

std::string errorText(int error) { return std::strerror(error); }

// Room of zeros written ahead of the entries: at least this much, then as
// much as the file already holds, up to the most.
constexpr std::uint64_t kLeastRoom = 64 * 1024;
constexpr std::uint64_t kMostRoom = 1024 * 1024;
constexpr std::uint64_t kBlock = 4096;

// Whether the file holds only zeros from `from` to `to`: room written ahead
// of entries, not a damaged one.
bool onlyZeros(int fd, std::uint64_t from, std::uint64_t to) {
    char buffer[64 * 1024];
    while (from < to) {
        const ssize_t n = ::pread(fd, buffer, std::min<std::uint64_t>(sizeof buffer, to - from), static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] != 0) return false;
        from += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Walks the entries of one file region in order, reading it in chunks.
class EntryReader {
public:
    EntryReader(int fd, std::uint64_t offset, std::uint64_t end) : fd_(fd), base_(offset), end_(end) {}

    // False at the end of the region and at an entry that is cut short,
    // damaged or not the expected sequence. The payload is copied only when
    // `keep` is set.
    bool next(std::uint64_t expected, JournalEntry& entry, bool keep) {
        if (!fill(kHeaderBytes)) return false;
        const char* header = buffer_.data() + at_;
        const std::uint32_t length = getU32(header);
        if (getU64(header + 4) != expected) return false;
        if (length > end_ - offset() - kHeaderBytes) return false;
        if (!fill(kHeaderBytes + length)) return false;
        header = buffer_.data() + at_;
        const std::string_view payload(header + kHeaderBytes, length);
        if (entryCrc(payloadCrc(payload), header) != getU32(header + 12)) return false;
        entry.sequence = expected;
        if (keep) entry.payload.assign(payload);
        at_ += kHeaderBytes + length;
        return true;
    }

    std::uint64_t offset() const { return base_ + at_; }
    bool atEnd() const { return offset() >= end_; }

private:
    // Makes `need` bytes from the current offset available in buffer_.
    bool fill(std::size_t need) {
        if (buffer_.size() - at_ >= need) return true;
        if (end_ - offset() < need) return false;
        buffer_.erase(0, at_);
        base_ += at_;
        at_ = 0;
        const std::uint64_t wanted = std::min<std::uint64_t>(std::max(need, kReadChunk), end_ - base_);
        std::size_t have = buffer_.size();
        buffer_.resize(wanted);
        while (have < wanted) {
            const ssize_t n = ::pread(fd_, &buffer_[have], wanted - have, static_cast<off_t>(base_ + have));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        buffer_.resize(have);
        return have >= need;
    }

    int fd_;
    std::uint64_t base_;  // file offset of buffer_[0]
    std::uint64_t end_;
    std::string buffer_;
    std::size_t at_ = 0;
};

// The first sequence in a segment's file name, 0 for any other file.
std::uint64_t segmentFirst(const std::string& name) {
    const std::size_t prefix = sizeof kPrefix - 1;
    const std::size_t suffix = sizeof kSuffix - 1;
    if (name.size() != prefix + kDigits + suffix) return 0;
    if (name.compare(0, prefix, kPrefix) != 0 || name.compare(prefix + kDigits, suffix, kSuffix) != 0) return 0;
    for (std::size_t i = prefix; i < prefix + kDigits; ++i)
        if (name[i] < '0' || name[i] > '9') return 0;
    return std::strtoull(name.c_str() + prefix, nullptr, 10);
}

}  // namespace

ssize_t JournalDisk::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    return ::pwrite(fd, data, size, offset);
}

int JournalDisk::fdatasync(int fd) { return ::fdatasync(fd); }

int JournalDisk::ftruncate(int fd, off_t size) { return ::ftruncate(fd, size); }

bool JournalDisk::writeZeros(int fd, std::uint64_t from, std::uint64_t to) {
    static const char zeros[64 * 1024] = {};
    while (from < to) {
        const ssize_t n =
            ::pwrite(fd, zeros, std::min<std::uint64_t>(sizeof zeros, to - from), static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        from += static_cast<std::uint64_t>(n);
    }
    return true;
}

RecordJournal::RecordJournal(std::string folder, std::uint64_t segmentBytes, std::shared_ptr<JournalDisk> disk)
    : folder_(fsName(folder)), segmentBytes_(segmentBytes),
      disk_(disk ? std::move(disk) : std::make_shared<JournalDisk>()) {
    open();
}

RecordJournal::~RecordJournal() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        syncWanted_.notify_all();
    }
    // The sync thread settles what is still written but not synced first.
    if (syncer_.joinable()) syncer_.join();
    runSettledCallbacks();
    if (fd_ >= 0) ::close(fd_);
}

std::string RecordJournal::segmentPath(std::uint64_t first) const {
    char name[64];
    std::snprintf(name, sizeof name, "/%s%020llu%s", kPrefix, static_cast<unsigned long long>(first), kSuffix);
    return folder_ + name;
}

// Single-threaded: logs freely. Runs once at start, not per swipe; the
// recovery steps (folder, segments in order, the torn tail, the confirmed
// position) stay in one function so their order reads top to bottom.
void RecordJournal::open() {
    if (::mkdir(folder_.c_str(), 0777) != 0 && errno != EEXIST)
        logLine("记录日志目录无法创建：%s（%s）\n", folder_.c_str(), errorText(errno).c_str());

    std::vector<std::uint64_t> firsts;
    if (DIR* dir = ::opendir(folder_.c_str())) {
        while (const dirent* item = ::readdir(dir))
            if (std::uint64_t first = segmentFirst(item->d_name)) firsts.push_back(first);
        ::closedir(dir);
    }
    std::sort(firsts.begin(), firsts.end());

    for (std::size_t i = 0; i < firsts.size(); ++i) {
        Segment segment;
        segment.first = firsts[i];
        segment.path = segmentPath(segment.first);
        segment.last = segment.first - 1;
        const bool current = i + 1 == firsts.size();
        const int fd = ::open(segment.path.c_str(), (current ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        struct stat info;
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            logLine("记录日志文件无法打开：%s（%s）\n", segment.path.c_str(), errorText(errno).c_str());
            if (fd >= 0) ::close(fd);
            if (current) broken_ = true;
            continue;
        }
        const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
        // A later segment starts where this one ended for good: entries at
        // or past its first were left behind by a failed write.
        const std::uint64_t limit = current ? std::numeric_limits<std::uint64_t>::max() : firsts[i + 1];
        EntryReader reader(fd, 0, size);
        JournalEntry entry;
        while (segment.last + 1 < limit && reader.next(segment.last + 1, entry, false)) ++segment.last;
        segment.bytes = segment.durableBytes = reader.offset();
        const bool room = segment.bytes < size && onlyZeros(fd, segment.bytes, size);
        if (current) zeroedEnd_ = room ? size : segment.bytes;
        if (segment.bytes < size && !room) {
            int cut = -1;
            if (current) {
                cut = disk_->ftruncate(fd, static_cast<off_t>(segment.bytes));
                if (cut == 0) cut = disk_->fdatasync(fd);
            } else {
                cut = ::truncate(segment.path.c_str(), static_cast<off_t>(segment.bytes));
            }
            if (cut != 0 && current) broken_ = true;
            logLine("记录日志尾部不完整%s：%s，保留%llu字节（到序号%llu），去掉%llu字节\n", cut == 0 ? "，已截断" : "，截断失败",
                    segment.path.c_str(), static_cast<unsigned long long>(segment.bytes),
                    static_cast<unsigned long long>(segment.last),
                    static_cast<unsigned long long>(size - segment.bytes));
        }
        if (current)
            fd_ = fd;
        else
            ::close(fd);
        segments_.push_back(segment);
    }

    if (!segments_.empty()) nextSequence_ = segments_.back().last + 1;
    durableSequence_ = nextSequence_ - 1;
    if (segments_.empty()) {
        // Stands in until a file can be created; appends keep trying.
        Segment none;
        none.first = nextSequence_;
        none.path = segmentPath(none.first);
        none.last = none.first - 1;
        segments_.push_back(none);
    }
    if (fd_ < 0) {
        std::string problem;
        if (!createSegmentLocked(problem)) logLine("记录日志无法创建文件：%s\n", problem.c_str());
    }
}

bool RecordJournal::syncDirectory() {
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

// A new last segment starting at nextSequence_. Every waiter is settled.
bool RecordJournal::createSegmentLocked(std::string& problem) {
    const std::string path = segmentPath(nextSequence_);
    // Only the open last segment may be started over: it holds nothing
    // durable when its first sequence is still to come. Any other file of
    // this name is one that could not be read, and is left alone.
    const bool restart = fd_ >= 0 && segments_.back().first == nextSequence_;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | (restart ? O_TRUNC : O_EXCL) | O_CLOEXEC, 0644);
    if (fd < 0) {
        problem = path + "：" + errorText(errno);
        return false;
    }
    if (!syncDirectory()) {
        problem = folder_ + "：" + errorText(errno);
        ::close(fd);
        return false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    zeroedEnd_ = 0;
    broken_ = false;
    Segment segment;
    segment.first = nextSequence_;
    segment.path = path;
    segment.last = nextSequence_ - 1;
    if (!segments_.empty() && segments_.back().first == segment.first)
        segments_.back() = segment;
    else
        segments_.push_back(segment);
    return true;
}

// Needs syncing_ clear: the old file is synced here, under the lock.
bool RecordJournal::rollLocked(std::string& problem) {
    if (fd_ >= 0 && segments_.back().bytes > segments_.back().durableBytes) {
        const int synced = disk_->fdatasync(fd_);
        if (synced != 0) problem = "fdatasync：" + errorText(errno);
        settleLocked(synced == 0, nextSequence_ - 1, segments_.back().bytes, problem);
    }
    return createSegmentLocked(problem);
}

void RecordJournal::syncLocked(std::unique_lock<std::mutex>& lock, std::string& problem) {
    syncing_ = true;
    const std::uint64_t through = nextSequence_ - 1;
    const std::uint64_t bytes = segments_.back().bytes;
    const int fd = fd_;
    lock.unlock();
    const int synced = disk_->fdatasync(fd);
    const int error = errno;
    lock.lock();
    syncing_ = false;
    if (synced != 0) problem = "fdatasync：" + errorText(error);
    settleLocked(synced == 0, through, bytes, problem);
}

void RecordJournal::settleLocked(bool synced, std::uint64_t through, std::uint64_t bytes, std::string& problem) {
    Segment& segment = segments_.back();
    if (synced) {
        segment.durableBytes = std::max(segment.durableBytes, bytes);
        segment.last = std::max(segment.last, through);
        durableSequence_ = std::max(durableSequence_, through);
        while (!waiters_.empty() && waiters_.front()->sequence <= through) {
            waiters_.front()->outcome = Outcome::Durable;
            if (waiters_.front()->done) settledAsync_.push_back(waiters_.front());
            waiters_.pop_front();
        }
    } else {
        // Whatever was written since the last good sync may or may not be
        // on disk: none of it is acknowledged, and it is cut off so that no
        // later entry follows it.
        for (const std::shared_ptr<Waiter>& waiter : waiters_) {
            waiter->outcome = Outcome::Failed;
            if (waiter->done) settledAsync_.push_back(waiter);
        }
        waiters_.clear();
        if (segment.bytes > segment.durableBytes) {
            if (disk_->ftruncate(fd_, static_cast<off_t>(segment.durableBytes)) != 0) {
                broken_ = true;
                problem += "；ftruncate：" + errorText(errno);
            }
            zeroedEnd_ = segment.durableBytes;
        }
        segment.bytes = segment.durableBytes;
        nextSequence_ = durableSequence_ + 1;
    }
    settled_.notify_all();
    // Entries written while this sync ran wait for the next one.
    syncWanted_.notify_all();
}

std::optional<std::uint64_t> RecordJournal::writeLocked(std::unique_lock<std::mutex>& lock, std::string& entry,
                                                        std::uint32_t payloadPart, std::string& problem) {
    const auto mustRoll = [this] {
        const Segment& current = segments_.back();
        return broken_ || fd_ < 0 || (current.bytes > 0 && current.bytes >= segmentBytes_);
    };
    while (syncing_ && mustRoll()) settled_.wait(lock);
    if (mustRoll() && !rollLocked(problem)) return std::nullopt;
    Segment& current = segments_.back();
    makeRoomLocked(current.bytes + entry.size());
    const std::uint64_t sequence = nextSequence_;
    putU64(&entry[4], sequence);
    putU32(&entry[12], entryCrc(payloadPart, entry.data()));
    std::size_t done = 0;
    while (done < entry.size()) {
        const ssize_t n = disk_->pwrite(fd_, entry.data() + done, entry.size() - done,
                                        static_cast<off_t>(current.bytes + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            problem = "write：" + errorText(n == 0 ? ENOSPC : errno);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done < entry.size()) {
        if (disk_->ftruncate(fd_, static_cast<off_t>(current.bytes)) != 0) {
            broken_ = true;
            problem += "；ftruncate：" + errorText(errno);
        }
        zeroedEnd_ = current.bytes;
        return std::nullopt;
    }
    current.bytes += entry.size();
    zeroedEnd_ = std::max(zeroedEnd_, current.bytes);
    ++nextSequence_;
    return sequence;
}

// Zeros ahead of the last entry up to past `needed`, so that the syncs of
// the next entries change no file size (an fdatasync that must write the
// size waits for the file system's own journal, with every folder made and
// file created meanwhile). Without room the entry simply extends the file;
// zeros that got in part-way are taken back, so that a nearly full disk
// keeps its last space for the entries and for the other files.
void RecordJournal::makeRoomLocked(std::uint64_t needed) {
    if (needed <= zeroedEnd_) return;
    const std::uint64_t room = std::min(kMostRoom, std::max(kLeastRoom, zeroedEnd_));
    std::uint64_t end = (needed + room + kBlock - 1) / kBlock * kBlock;
    // A segment ends at its size; its room need not reach beyond.
    end = std::max(needed, std::min(end, (segmentBytes_ + kBlock - 1) / kBlock * kBlock));
    if (disk_->writeZeros(fd_, zeroedEnd_, end))
        zeroedEnd_ = end;
    else
        disk_->ftruncate(fd_, static_cast<off_t>(zeroedEnd_));
}

// One line when writing starts failing and one when it works again, not one
// per record during a full disk.
std::string RecordJournal::failureReportLocked(bool ok, const std::string& problem) {
    if (ok && failing_) {
        failing_ = false;
        return "记录日志恢复写入\n";
    }
    if (!ok && !failing_) {
        failing_ = true;
        return "记录日志写入失败，记录不予应答：" + problem + "\n";
    }
    return std::string();
}

namespace {

std::string entryFor(std::string_view payload) {
    std::string entry(kHeaderBytes, '\0');
    entry.append(payload);
    putU32(&entry[0], static_cast<std::uint32_t>(payload.size()));
    return entry;
}

}  // namespace

std::optional<std::uint64_t> RecordJournal::append(std::string_view payload) {
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    std::string entry = entryFor(payload);
    const std::uint32_t payloadPart = payloadCrc(payload);

    std::string problem;
    std::string report;
    std::optional<std::uint64_t> result;
    {
        std::unique_lock<std::mutex> lock(lock_);
        if (std::optional<std::uint64_t> sequence = writeLocked(lock, entry, payloadPart, problem)) {
            auto me = std::make_shared<Waiter>();
            me->sequence = *sequence;
            waiters_.push_back(me);
            while (me->outcome == Outcome::Waiting) {
                if (syncing_)
                    settled_.wait(lock);
                else
                    syncLocked(lock, problem);
            }
            if (me->outcome == Outcome::Durable) result = *sequence;
            if (problem.empty() && !result) problem = "同批的同步失败";
        }
        report = failureReportLocked(result.has_value(), problem);
    }
    if (!report.empty()) logLine("%s", report.c_str());
    runSettledCallbacks();
    return result;
}

void RecordJournal::appendAsync(std::string_view payload, Settled done) {
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
        done(false);
        return;
    }
    std::string entry = entryFor(payload);
    const std::uint32_t payloadPart = payloadCrc(payload);
    std::string problem;
    std::string report;
    bool written = false;
    {
        std::unique_lock<std::mutex> lock(lock_);
        if (std::optional<std::uint64_t> sequence = writeLocked(lock, entry, payloadPart, problem)) {
            auto waiter = std::make_shared<Waiter>();
            waiter->sequence = *sequence;
            waiter->done = std::move(done);
            waiters_.push_back(std::move(waiter));
            written = true;
            if (!syncer_.joinable()) syncer_ = std::thread(&RecordJournal::syncThread, this);
        } else {
            report = failureReportLocked(false, problem);
        }
    }
    // Outside the lock: woken under it, the sync thread would only wait for it.
    if (written) syncWanted_.notify_one();
    if (!report.empty()) logLine("%s", report.c_str());
    if (!written) done(false);
    runSettledCallbacks();
}

void RecordJournal::runSettledCallbacks() {
    std::vector<std::shared_ptr<Waiter>> settled;
    {
        std::lock_guard<std::mutex> guard(lock_);
        settled.swap(settledAsync_);
    }
    for (const std::shared_ptr<Waiter>& waiter : settled) waiter->done(waiter->outcome == Outcome::Durable);
}

void RecordJournal::syncThread() {
    pthread_setname_np(pthread_self(), "journal-sync");
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        syncWanted_.wait(lock, [this] { return stopping_ || (!waiters_.empty() && !syncing_); });
        if (waiters_.empty() && stopping_) return;
        if (syncing_) {
            settled_.wait(lock);
            continue;
        }
        std::string problem;
        syncLocked(lock, problem);
        const std::string report = failureReportLocked(problem.empty(), problem);
        lock.unlock();
        if (!report.empty()) logLine("%s", report.c_str());
        runSettledCallbacks();
        lock.lock();
    }
}

std::vector<JournalEntry> RecordJournal::readAfter(std::uint64_t after, std::size_t maxEntries) {
    struct Part {
        std::uint64_t first;
        std::string path;
        std::uint64_t expected;
        std::uint64_t offset;
        std::uint64_t end;
    };
    std::vector<Part> parts;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Segment& s : segments_) {
            if (s.last <= after) continue;
            Part part{s.first, s.path, s.first, 0, s.durableBytes};
            if (s.hintSequence >= s.first && s.hintSequence <= after) {
                part.expected = s.hintSequence + 1;
                part.offset = s.hintOffset;
            }
            parts.push_back(part);
        }
    }

    std::vector<JournalEntry> entries;
    std::vector<std::string> damaged;
    for (const Part& part : parts) {
        if (entries.size() >= maxEntries) break;
        const int fd = ::open(part.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // trimmed meanwhile
        EntryReader reader(fd, part.offset, part.end);
        std::uint64_t expected = part.expected;
        std::uint64_t hintSequence = 0;
        std::uint64_t hintOffset = 0;
        JournalEntry entry;
        while (entries.size() < maxEntries && reader.next(expected, entry, expected > after)) {
            if (expected > after) entries.push_back(std::move(entry));
            hintSequence = expected++;
            hintOffset = reader.offset();
        }
        if (entries.size() < maxEntries && !reader.atEnd()) damaged.push_back(part.path);
        ::close(fd);
        if (hintSequence != 0) {
            std::lock_guard<std::mutex> guard(lock_);
            for (Segment& s : segments_)
                if (s.first == part.first) {
                    s.hintSequence = hintSequence;
                    s.hintOffset = hintOffset;
                }
        }
        // A damaged segment ends the reading: what follows would leave a gap.
        if (!damaged.empty()) break;
    }
    for (const std::string& path : damaged) logLine("记录日志读取时发现损坏：%s\n", path.c_str());
    return entries;
}

void RecordJournal::trimThrough(std::uint64_t sequence) {
    std::vector<std::string> doomed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The current segment stays even when all of it is confirmed: starting
        // a new file means a directory sync and fresh zeros, under the lock
        // the appenders wait for. It goes once it is full and rolled.
        trimmedThrough_ = std::max(trimmedThrough_, sequence);
        std::vector<Segment> kept;
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            if (i + 1 < segments_.size() && segments_[i].last <= sequence)
                doomed.push_back(segments_[i].path);
            else
                kept.push_back(segments_[i]);
        }
        segments_.swap(kept);
    }
    // Oldest first, so that a crash part-way leaves no gap.
    for (const std::string& path : doomed)
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            logLine("记录日志文件删除失败：%s（%s）\n", path.c_str(), errorText(errno).c_str());
}

std::uint64_t RecordJournal::lastSequence() {
    std::lock_guard<std::mutex> guard(lock_);
    return durableSequence_;
}

std::uint64_t RecordJournal::bytesOnDisk() {
    std::lock_guard<std::mutex> guard(lock_);
    std::uint64_t total = 0;
    for (const Segment& s : segments_)
        if (s.last < s.first || s.last > trimmedThrough_) total += s.bytes;
    return total;
}

}  // namespace tolvane::store
