#pragma once
// Keeps every record the service decides to keep: a local record file at
// once, then the database (or a web address). With the journal (the default
// for the database) a record is durable in the run folder's journal before
// it counts as kept, and the database workers write the journal to the
// database in order, with the journal position in the same transaction, so a
// crash or an outage loses nothing and a replay stores nothing twice.
// Without it, batches wait in memory and an outage spools them to a file. A
// record the database refuses, or keeps failing while it answers, goes to a
// reject file with the driver's message; the journal moves past it only once
// that line is on disk. A COMMIT whose answer is lost counts as done only when
// the database's position row says so.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/store/database_durability.h"
#include "service/store/database_write_counts.h"
#include "service/store/record_journal.h"
#include "service/store/record_journal_lease.h"
#include "service/store/record_spool.h"
#include "service/store/record_store_settings.h"
#include "service/workers/database_job.h"
#include "utility/log/log_throttle.h"
#include "utility/record/recent_times.h"
#include "utility/record/swipe_record.h"

namespace tolvane::store {

// Threads: whichever thread decides a swipe saves it (message workers, the
// desk-reader thread); the store's own timer thread hands over due batches
// and queues spool replays; database workers run the batch and replay jobs
// (writeBatch, replaySpool); main constructs it, starts and stops the timer
// and flushes at shutdown. Each lock guards its own part: batchLock_ the
// waiting batch, the last hand-over time, the repeat times; spoolLock_
// keeps the spool's read, write and replace steps of one database write
// together and in order (held through the whole write, retries included);
// sqlLock_ the cached statement; timerLock_ the timer's flags. No lock is
// held across the enqueue callback: a callback that runs the job at once (no
// database workers) writes on the calling thread, and the job takes the spool
// lock and, for a replay, the timer lock. A replay finding the spool lock
// taken leaves the spool to the write in progress. With the journal: the
// journal's sync thread runs keepRecord's callbacks; a due drain is flagged
// to the timer thread (timerLock_), which queues it, so a message worker never
// waits for the database even without database workers; drainLock_ keeps
// drains in one order and is held through a drain and its retries. Settings,
// callbacks and the retry policy are set before records arrive and only read
// afterwards. Records are copied in; a handed-over batch belongs to its job.

// Where a record comes from. Uploaded backlogs were already acknowledged and
// arrive in bursts: the repeat suppression by receive time would thin a day
// of offline swipes to one record per card.
enum class RecordOrigin { Live, Uploaded };

class RecordStore {
public:
    using Enqueue = std::function<bool(std::unique_ptr<workers::DatabaseJob>)>;
    using Clock = std::function<std::time_t()>;

    static constexpr std::time_t kHandOverSeconds = 30;
    // Least time between two journal drains the record count asks for.
    static constexpr std::chrono::milliseconds kDrainSpacing{50};

    RecordStore(RecordStoreSettings settings, Enqueue enqueue, std::string spoolDirectory = "./spool",
                Clock clock = [] { return std::time(nullptr); });
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // From the message workers; never waits for the database. With the
    // journal, returns once the record is durable on disk, and false when it
    // could not be written there (the controller must then keep it).
    bool saveRecord(const SwipeRecord& record, int messageSequence = 0, RecordOrigin origin = RecordOrigin::Live);

    // As saveRecord for records that belong together: all of them are kept
    // (with the journal, in one entry) or none.
    bool saveRecords(const std::vector<SwipeRecord>& records, int messageSequence, RecordOrigin origin);

    // As saveRecord, without waiting for the disk: `whenKept` runs exactly
    // once, with true when the record is kept safely enough to acknowledge,
    // on the journal's sync thread (or at once without the journal). A
    // message worker thus goes on with the next swipe while this one syncs.
    using KeptCallback = std::function<void(bool kept)>;
    void keepRecord(const SwipeRecord& record, int messageSequence, RecordOrigin origin, KeptCallback whenKept);

    bool journaling() const { return journal_ != nullptr; }
    // On a database worker: writes what the journal holds beyond the
    // database's confirmed position, in order, and trims the journal.
    void drainJournal();

    // Hands over a waiting batch 30 seconds after the last hand-over.
    void flushIfDue();
    // Hands over whatever waits (at shutdown).
    void flushNow();

    // A thread that calls flushIfDue every second and replays the spool.
    void startTimer();
    void stopTimer();

    // On a database worker: writes one batch by the save type.
    void writeBatch(std::vector<SwipeRecord>& batch);
    // Writes the spooled records; true when none is left. False at once while
    // another write holds the spool (it writes the spooled records first).
    bool replaySpool();

    std::size_t waitingRecords();
    // For the metrics, any thread: records kept but not yet confirmed by the
    // database (with the journal: its entries past the confirmed position),
    // the journal's bytes on disk, records the database refused, and the
    // database writes (transactions with records) done and failed with their time.
    std::uint64_t recordsAwaitingDatabase();
    std::uint64_t journalBytes() { return journal_ ? journal_->bytesOnDisk() : 0; }
    std::uint64_t rejectedRecords() const { return rejected_.load(); }
    const DatabaseWriteCounts& databaseWrites() const { return writes_; }
    // The database index the records go to (its status: ConnectionPool::status).
    int databaseIndex() const { return settings_.databaseIndex; }
    // Cards held for the repeat rule, for tests.
    std::size_t repeatEntries();
    void setRetryPolicy(int attempts, std::chrono::milliseconds firstDelay);
    const std::string& rejectFile() const { return rejectPath_; }
    RecordSpool& spool() { return spool_; }
    // For tests: runs on the draining thread right after a journal write has
    // sent its position row, before the COMMIT. Set before records arrive.
    void setBeforeJournalCommit(std::function<void()> hook) { beforeJournalCommit_ = std::move(hook); }

private:
    // Called without batchLock_: the job may run at once on this thread.
    void handOver(std::vector<SwipeRecord> batch);
    // Runs `attempt` until it succeeds, the retries are used up or the service
    // stops, the pause doubling up to 30 seconds; true when it succeeded.
    bool withRetries(const std::function<bool()>& attempt) const;
    // Writes the record files; false when nothing more is to be done with the
    // record (save type 0, or a live repeat within not-save-repeat-time).
    bool needsStoring(const SwipeRecord& record, int messageSequence, RecordOrigin origin);
    // Appends the records as one journal entry and waits until it is durable.
    bool journalRecords(const std::vector<SwipeRecord>& records);
    // Counts a journaled record and queues a drain when a batch is full or due.
    void countJournaled();
    void reportJournalFailure();
    // The repeat rule for a live record (renews the card's time).
    bool isRepeatWithin(const SwipeRecord& record);
    void queueDrain();
    void importSpoolIntoJournal();
    // What became of an attempt to store journal entries.
    struct JournalWrite {
        enum class Kind {
            Stored,   // the database holds the journal through `position`
            Outage,   // the database could not be reached or did not finish: wait
            Waiting,  // something else keeps the entries back, and the log says what
            Failed,   // the database answered, and failed these entries with `message`
            Behind,   // the database lost commits it had confirmed: read again after `position`
        } kind = Kind::Outage;
        std::uint64_t position = 0;
        std::string message;
        bool refusal = false;  // Failed: the values were refused (constraint, data)
    };
    // Stores the entries; a batch that fails is split to find the record,
    // which is set aside once refused, or after kStubbornTries failures.
    JournalWrite storeEntries(const std::vector<JournalEntry>& entries);
    // Writes the entries the database does not hold yet, with the new position,
    // in one transaction, and reads the position back to learn whether it committed.
    JournalWrite writeJournalEntries(const std::vector<JournalEntry>& entries);
    // The records of the entries past `held` and the position `through`, in
    // the connection's transaction, then the COMMIT. Throws DbError.
    void insertJournalEntries(DbConnection& connection, const std::vector<JournalEntry>& entries, std::uint64_t held,
                              std::uint64_t through);
    // Into the reject file, durably, then the position past it.
    JournalWrite setAside(const JournalEntry& entry, const std::string& message);
    // Moves the position past a record set aside.
    JournalWrite writeJournalPositionOnly(std::uint64_t position);
    // The tables, this service's hold on the journal id and the database's
    // position, in the connection's transaction; nothing when this service may
    // not store now (logged). Throws DbError.
    std::optional<std::uint64_t> prepareJournalWrite(DbConnection& connection);
    // Renews or claims the journal id without records to store, or gives it
    // up when the service stops.
    void keepJournalId();
    // Trims the journal through what the database holds durably; lazily
    // committed work is made durable at most every few seconds, or now.
    void settleDurable(bool now);
    bool makeDatabaseDurable();
    // Writes records; returns the ones left unwritten by a database outage.
    std::vector<SwipeRecord> writeRecords(const std::vector<SwipeRecord>& records);
    void writeToDatabase(const std::vector<SwipeRecord>& batch);
    // Leaves the spool holding `remaining`; a failure is logged with what it
    // means. Under spoolLock_.
    void rewriteSpool(const std::vector<SwipeRecord>& remaining);
    void reportToWeb(const std::vector<SwipeRecord>& batch);
    // True once the records are durably in the reject file (logged otherwise).
    bool reject(const std::vector<SwipeRecord>& records, const std::string& message);
    std::string insertStatement();

    RecordStoreSettings settings_;
    Enqueue enqueue_;
    Clock clock_;
    std::string rejectPath_;
    RecordSpool spool_;
    std::mutex spoolLock_;  // appends and replays in one order

    std::mutex batchLock_;
    std::vector<SwipeRecord> batch_;
    std::time_t lastHandOver_ = 0;
    // Cards of the repeat rule; cards past their window are forgotten.
    RecentTimes repeats_;

    std::mutex sqlLock_;
    std::string sqlText_;

    int retryAttempts_ = 6;
    std::chrono::milliseconds firstRetryDelay_{1000};

    std::mutex timerLock_;
    std::condition_variable timerWake_;
    bool timerStopping_ = false;
    bool replayQueued_ = false;
    bool drainDue_ = false;  // a journal drain is due: the timer queues it
    std::thread timer_;

    // The journal (null when off). drainLock_ keeps database writes from it in
    // one order, held through a write and its retries; confirmed_ is how far
    // the database holds the journal, durable_ how far it holds it on disk
    // (the journal is trimmed through durable_ only). journalWaiting_ (under
    // batchLock_) counts the records since the last drain was queued.
    std::unique_ptr<RecordJournal> journal_;
    std::mutex drainLock_;
    std::atomic<std::uint64_t> confirmed_{0};
    std::uint64_t durable_ = 0;                       // under drainLock_
    DatabaseDurability durability_;                   // under drainLock_
    DatabaseDurability::Clock::time_point nextDurablePoint_{};  // under drainLock_
    std::atomic<bool> drainQueued_{false};
    bool journalTablesReady_ = false;  // under drainLock_
    std::optional<JournalLease> lease_;  // with the journal; under drainLock_
    bool leaseClaimed_ = false;       // under drainLock_: claimed at least once
    std::atomic<bool> leaseHeld_{false};  // for the timer: the hold is to be renewed
    // The record the database keeps failing with an unknown error, and how
    // often it failed so far (under drainLock_).
    std::uint64_t failingSequence_ = 0;
    int failingTries_ = 0;
    LogThrottle leaseLog_;
    std::size_t journalWaiting_ = 0;
    std::atomic<std::uint64_t> rejected_{0};
    DatabaseWriteCounts writes_;
    LogThrottle journalFailureLog_;
    LogThrottle outageLog_;
    std::function<void()> beforeJournalCommit_;
};

}  // namespace tolvane::store
