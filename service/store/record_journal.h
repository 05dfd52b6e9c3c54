#pragma once
// An append-only journal of records in the run folder. A record is on disk
// here before its acknowledgement leaves, so a controller may forget it;
// database writers take records from the journal later and trim it as the
// database confirms them, and at start whatever the database has not
// confirmed is read again. During a database outage it grows on disk, not in
// memory.
//
// The folder holds segment files "records-<first sequence, 20 digits>.jnl".
// Each entry is a 16-byte header (payload length u32, sequence u64, CRC-32
// u32, little-endian) and the payload; the CRC covers the payload and the
// first 12 header bytes. The last file is written with zeros ahead of its
// entries, so that an entry's sync overwrites blocks the file already has
// and needs no change of the file's size; zeros after the last entry are
// that room, not damage. Sequences start at 1 and rise by one per entry,
// across segments and restarts; a segment's name keeps the sequence going
// when every entry before it has been trimmed.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tolvane::store {

struct JournalEntry {
    std::uint64_t sequence = 0;
    std::string payload;
};

// The file calls that can fail with a full or broken disk; tests replace
// them to fail on purpose and to count syncs. Calls come from the
// constructor and from appending threads, a write and a sync possibly at the
// same time.
class JournalDisk {
public:
    virtual ~JournalDisk() = default;
    virtual ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset);
    virtual int fdatasync(int fd);
    virtual int ftruncate(int fd, off_t size);
    // Zeros from `from` to `to`, the room ahead of the entries; false when
    // not all of them could be written.
    virtual bool writeZeros(int fd, std::uint64_t from, std::uint64_t to);
};

// Threads: message workers and the desk-reader thread append (append waits
// until its entry is durable; appendAsync leaves the wait and the callback
// to the journal's own sync thread); database workers read (readAfter) and trim
// (trimThrough); any thread may ask lastSequence and bytesOnDisk; main
// constructs and destroys it while no other thread uses it.
//
// lock_ guards everything below it: the segment list, the open file of the
// last segment, the next and the durable sequence, the waiting appenders and
// the syncing_ token. Writes to the file happen under lock_; fdatasync runs
// outside it, by the one thread holding syncing_, and covers every entry
// written before it began, so a burst of appends shares one or two syncs.
// The current file is neither closed nor truncated while syncing_ is held.
// Rolling to a new segment syncs the old one and creates the next under
// lock_ (once per segment).
// readAfter and trimThrough read and delete files outside lock_.
//
// lock_ is a leaf: nothing is logged and no other lock is taken while it is
// held (failures are logged after it is released).
class RecordJournal {
public:
    static constexpr std::uint64_t kDefaultSegmentBytes = 16 * 1024 * 1024;

    // Opens the folder (creating it), checks every entry and cuts a damaged
    // tail, the trace of a crash in the middle of a write.
    explicit RecordJournal(std::string folder, std::uint64_t segmentBytes = kDefaultSegmentBytes,
                           std::shared_ptr<JournalDisk> disk = nullptr);
    ~RecordJournal();
    RecordJournal(const RecordJournal&) = delete;
    RecordJournal& operator=(const RecordJournal&) = delete;

    // Returns the entry's sequence once it is durable; nullopt when it could
    // not be written or synced, and then the record must not be acknowledged.
    std::optional<std::uint64_t> append(std::string_view payload);

    // Writes the entry and returns at once; `done` runs once the entry is
    // durable (true) or could not be made so (false), on the journal's sync
    // thread or, when the write itself fails, on the caller's. One thread
    // appending this way keeps working while the last entries sync, so its
    // entries share syncs as a crowd of appenders would.
    using Settled = std::function<void(bool durable)>;
    void appendAsync(std::string_view payload, Settled done);

    // Durable entries with a sequence above `after`, in order, at most maxEntries.
    std::vector<JournalEntry> readAfter(std::uint64_t after, std::size_t maxEntries);

    // The database holds every entry up to `sequence` durably: deletes the
    // segments holding nothing newer but the current one.
    void trimThrough(std::uint64_t sequence);

    // The last durable sequence; 0 before the first entry.
    std::uint64_t lastSequence();
    // Bytes of the entries in the files (the last file's room of zeros not
    // counted, nor a segment kept with every entry trimmed).
    std::uint64_t bytesOnDisk();

private:
    struct Segment {
        std::uint64_t first = 0;     // sequence of its first entry, in its name
        std::string path;            // on-disk name
        std::uint64_t bytes = 0;     // written entries
        std::uint64_t durableBytes = 0;
        std::uint64_t last = 0;      // last durable sequence, first - 1 when none
        // Where the entry after hintSequence starts, so a reader following
        // the database does not walk the segment from the start each time.
        std::uint64_t hintSequence = 0;
        std::uint64_t hintOffset = 0;
    };
    enum class Outcome { Waiting, Durable, Failed };
    struct Waiter {
        std::uint64_t sequence;
        Outcome outcome = Outcome::Waiting;
        Settled done;  // set for appendAsync
    };
    // Writes `entry` (header still without sequence and CRC) under lock_,
    // rolling first when needed; its sequence, or nothing when it failed.
    std::optional<std::uint64_t> writeLocked(std::unique_lock<std::mutex>& lock, std::string& entry,
                                             std::uint32_t payloadPart, std::string& problem);
    std::string failureReportLocked(bool ok, const std::string& problem);
    void runSettledCallbacks();
    void syncThread();

    void open();
    std::string segmentPath(std::uint64_t first) const;
    bool createSegmentLocked(std::string& problem);
    bool rollLocked(std::string& problem);
    void makeRoomLocked(std::uint64_t needed);
    void syncLocked(std::unique_lock<std::mutex>& lock, std::string& problem);
    void settleLocked(bool synced, std::uint64_t through, std::uint64_t bytes, std::string& problem);
    bool syncDirectory();

    std::string folder_;  // on-disk name
    const std::uint64_t segmentBytes_;
    std::shared_ptr<JournalDisk> disk_;

    std::mutex lock_;
    std::condition_variable settled_;
    std::vector<Segment> segments_;  // by first sequence; the last one takes appends
    int fd_ = -1;                    // the last segment, -1 when it could not be opened
    std::uint64_t zeroedEnd_ = 0;    // zeros written up to here from its last entry on; never before that entry's end
    bool broken_ = false;            // its tail could not be cut back: start a new one
    bool failing_ = false;           // the last write or sync failed (logged once)
    std::uint64_t nextSequence_ = 1;
    std::uint64_t durableSequence_ = 0;
    std::uint64_t trimmedThrough_ = 0;
    bool syncing_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;  // written, not yet settled, by sequence
    std::vector<std::shared_ptr<Waiter>> settledAsync_;  // settled, callback not yet run
    std::condition_variable syncWanted_;  // wakes the sync thread
    bool stopping_ = false;
    std::thread syncer_;                  // started by the first appendAsync
};

}  // namespace tolvane::store
