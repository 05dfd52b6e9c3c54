// The record store's journal path: records made durable before they are
// acknowledged, then written to the database from the journal in order.

#include <algorithm>

#include "service/store/record_files.h"
#include "service/store/record_insert.h"
#include "service/store/record_journal_position.h"
#include "service/store/record_store.h"
#include "utility/db/connection_pool.h"
#include "utility/log/run_log.h"
#include "utility/process/running_flag.h"

namespace tolvane::store {

using workers::DatabaseJob;

namespace {

// Records read from the journal per database transaction: memory stays flat
// however much an outage has left on disk.
constexpr std::size_t kDrainChunk = 500;

// How long lazily committed records may wait for a durable point: each costs
// the database's syncs, and the journal holds the records meanwhile.
constexpr std::chrono::seconds kDurableEvery{5};

// Failures of one record with an error that is no known refusal, while the
// database answers otherwise, before the record is set aside.
constexpr int kStubbornTries = 3;

}  // namespace

bool RecordStore::journalRecords(const std::vector<SwipeRecord>& records) {
    std::string payload;
    for (const SwipeRecord& record : records) payload += serializeRecord(record);
    if (!journal_->append(payload)) {
        reportJournalFailure();
        return false;
    }
    countJournaled();
    return true;
}

void RecordStore::keepRecord(const SwipeRecord& record, int messageSequence, RecordOrigin origin,
                             KeptCallback whenKept) {
    if (!journal_) {
        whenKept(saveRecord(record, messageSequence, origin));
        return;
    }
    if (!needsStoring(record, messageSequence, origin)) {
        whenKept(true);
        return;
    }
    journal_->appendAsync(serializeRecord(record), [this, whenKept = std::move(whenKept)](bool durable) {
        if (!durable) reportJournalFailure();
        whenKept(durable);
    });
    countJournaled();
}

void RecordStore::reportJournalFailure() {
    long heldBack = 0;
    if (journalFailureLog_.allow(std::time(nullptr), heldBack))
        logLine("错误：记录写不进日志文件夹%s（磁盘满？），不向控制器确认，控制器会再次上传（此前另有%ld条）\n",
                settings_.journalFolder.c_str(), heldBack);
}

void RecordStore::countJournaled() {
    bool due = false;
    {
        std::lock_guard<std::mutex> guard(batchLock_);
        const std::time_t now = clock_();
        ++journalWaiting_;
        if (now >= lastHandOver_ + kHandOverSeconds || journalWaiting_ > static_cast<std::size_t>(settings_.bufferSize)) {
            lastHandOver_ = now;
            journalWaiting_ = 0;
            due = true;
        }
    }
    if (!due) return;
    // The store's timer queues the drain: without database workers the drain
    // runs on the thread that queues it, and a message worker must not wait
    // out a database outage between two swipes.
    {
        std::lock_guard<std::mutex> guard(timerLock_);
        drainDue_ = true;
    }
    timerWake_.notify_all();
}

void RecordStore::queueDrain() {
    // One drain waiting is enough: it takes everything the journal holds.
    if (drainQueued_.exchange(true)) return;
    auto job = std::make_unique<DatabaseJob>();
    job->run = [this] {
        drainQueued_ = false;
        drainJournal();
    };
    if (!enqueue_(std::move(job))) {
        drainQueued_ = false;
        logLine("入队消息失败\n");
    }
}

void RecordStore::importSpoolIntoJournal() {
    std::lock_guard<std::mutex> order(spoolLock_);
    const std::vector<SwipeRecord> spooled = spool_.readAll();
    if (spooled.empty()) return;
    for (const SwipeRecord& record : spooled)
        if (!journal_->append(serializeRecord(record))) {
            logLine("错误：暂存记录转入日志文件夹失败，暂存文件保留：%s\n", spool_.path().c_str());
            return;
        }
    rewriteSpool({});
    logLine("暂存的%d条记录已转入日志文件夹%s\n", static_cast<int>(spooled.size()), settings_.journalFolder.c_str());
}

void RecordStore::drainJournal() {
    if (!journal_) return;
    std::lock_guard<std::mutex> order(drainLock_);
    for (;;) {
        const std::vector<JournalEntry> entries = journal_->readAfter(confirmed_, kDrainChunk);
        if (entries.empty()) {
            keepJournalId();
            settleDurable(!serviceRunning());
            return;
        }
        std::vector<SwipeRecord> last;
        if (monitorFileEnabled() && deserializeRecords(entries.back().payload, last) && !last.empty())
            writeMonitorFile(last.back());

        // Only an outage is worth the quick retries; what waits for something
        // else (logged) is tried again with the next drain.
        JournalWrite write;
        withRetries([&] {
            write = storeEntries(entries);
            return write.kind != JournalWrite::Kind::Outage && write.kind != JournalWrite::Kind::Failed;
        });
        if (write.kind == JournalWrite::Kind::Behind) {
            confirmed_ = write.position;
            continue;
        }
        if (write.kind != JournalWrite::Kind::Stored) {
            long heldBack = 0;
            if (write.kind == JournalWrite::Kind::Outage && outageLog_.allow(std::time(nullptr), heldBack))
                logLine("错误：数据库暂不可用，%llu条记录留在日志文件夹%s，恢复后按顺序补写\n",
                        static_cast<unsigned long long>(journal_->lastSequence() - confirmed_),
                        settings_.journalFolder.c_str());
            return;
        }
        confirmed_ = write.position;
        settleDurable(false);
    }
}

void RecordStore::settleDurable(bool now) {
    const std::uint64_t through = confirmed_.load();
    if (through <= durable_) return;
    if (durability_.lazy()) {
        const auto time = DatabaseDurability::Clock::now();
        if (!now && time < nextDurablePoint_) return;
        nextDurablePoint_ = time + kDurableEvery;
        if (!makeDatabaseDurable()) return;
    }
    durable_ = through;
    // At start the drain carries on after this position, so it may never run
    // ahead of what a power failure leaves in the database.
    writeConfirmedPosition(settings_.journalFolder, through);
    journal_->trimThrough(through);
}

bool RecordStore::makeDatabaseDurable() {
    PooledConnection connection(settings_.databaseIndex, __FILE__, __LINE__);
    if (!connection) return false;
    try {
        const bool durable = durability_.makeDurable(*connection.get());
        connection.release(true);
        return durable;
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        ConnectionPool::instance().status(settings_.databaseIndex).writeFailed(error);
        connection.release(false, true);
        return false;
    }
}

void RecordStore::keepJournalId() {
    // Nothing to do before this service first stored under the id.
    if (!leaseClaimed_) return;
    const bool stopping = !serviceRunning();
    if (stopping ? !lease_->held() : !lease_->renewalDue(JournalLease::Clock::now())) return;
    PooledConnection connection(settings_.databaseIndex, __FILE__, __LINE__);
    if (!connection) return;
    try {
        if (stopping) {
            lease_->release(*connection.get());
        } else if (!prepareJournalWrite(*connection.get())) {
            connection.release(false);
            return;
        }
        connection.get()->commit();
        connection.release(true);
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        connection.release(false, true);
    }
    leaseHeld_ = lease_->held();
}

std::optional<std::uint64_t> RecordStore::prepareJournalWrite(DbConnection& connection) {
    durability_.beginTransaction(connection, DatabaseDurability::Clock::now());
    if (!journalTablesReady_) {
        ensureJournalPositionTable(connection);
        ensureJournalLeaseTable(connection);
        journalTablesReady_ = true;
    }
    leaseClaimed_ = true;
    const JournalLease::Claim claim = lease_->claim(connection, JournalLease::Clock::now());
    leaseHeld_ = lease_->held();
    switch (claim) {
    case JournalLease::Claim::HeldElsewhere: {
        long heldBack = 0;
        if (leaseLog_.allow(std::time(nullptr), heldBack))
            logLine("错误：journal-id %s 正由另一个服务（%s）使用，本服务的%llu条记录留在日志文件夹%s，不写入数据库；"
                    "请在[db]中为每个服务设置不同的journal-id（此前另有%ld条）\n",
                    settings_.journalId.c_str(), lease_->otherHolder().c_str(),
                    static_cast<unsigned long long>(recordsAwaitingDatabase()), settings_.journalFolder.c_str(),
                    heldBack);
        return std::nullopt;
    }
    case JournalLease::Claim::TakenFromOtherJournal:
        // The row counted another journal's entries; this journal's own
        // confirmed position carries on from here.
        storeDatabasePosition(connection, settings_.journalId, confirmed_);
        logLine("journal-id %s 此前由另一个日志文件夹使用，现由本服务接管，从第%llu条记录之后写入\n",
                settings_.journalId.c_str(), static_cast<unsigned long long>(confirmed_.load()));
        return confirmed_.load();
    case JournalLease::Claim::Held:
        break;
    }
    return databasePosition(connection, settings_.journalId).value_or(0);
}

RecordStore::JournalWrite RecordStore::storeEntries(const std::vector<JournalEntry>& entries) {
    const JournalWrite write = writeJournalEntries(entries);
    if (write.kind != JournalWrite::Kind::Failed) return write;
    if (entries.size() > 1) {
        // One record at a time finds the culprit; the ones before it are stored.
        JournalWrite progress;
        for (const JournalEntry& entry : entries) {
            JournalWrite one = storeEntries({entry});
            if (one.kind != JournalWrite::Kind::Stored)
                return progress.kind == JournalWrite::Kind::Stored ? progress : one;
            progress = one;
        }
        return progress;
    }
    const JournalEntry& entry = entries.front();
    if (!write.refusal) {
        // An error the database gives for this record alone while it answers
        // otherwise (a trigger of the site, say): tried a few times, then set aside.
        if (failingSequence_ != entry.sequence) {
            failingSequence_ = entry.sequence;
            failingTries_ = 0;
        }
        if (++failingTries_ < kStubbornTries) {
            logLine("错误：数据库写入日志中的第%llu条记录失败（第%d次），稍后再试\n",
                    static_cast<unsigned long long>(entry.sequence), failingTries_);
            JournalWrite waiting;
            waiting.kind = JournalWrite::Kind::Waiting;
            return waiting;
        }
    }
    return setAside(entry, write.message);
}

RecordStore::JournalWrite RecordStore::setAside(const JournalEntry& entry, const std::string& message) {
    std::vector<SwipeRecord> records;
    if (deserializeRecords(entry.payload, records) && !reject(records, message)) {
        JournalWrite waiting;
        waiting.kind = JournalWrite::Kind::Waiting;
        return waiting;
    }
    return writeJournalPositionOnly(entry.sequence);
}

namespace {

// How far the database holds the journal, in a transaction of its own; nothing
// when the connection does not answer (it is then released as broken).
std::optional<std::uint64_t> readBackPosition(PooledConnection& connection, const std::string& journalId) {
    try {
        connection.get()->rollback();
        const std::uint64_t position = databasePosition(*connection.get(), journalId).value_or(0);
        connection.get()->commit();
        return position;
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        connection.release(false, true);
        return std::nullopt;
    }
}

// Errors of the statement or the session rather than of a record's values:
// every record would fail alike, so none is set aside for them.
bool statementFault(const DbError& error) {
    static const char* const classes[] = {"42", "0A", "25", "26", "28", "34", "3D", "3F", "XX"};
    for (const char* prefix : classes)
        if (error.sqlState.rfind(prefix, 0) == 0) return true;
    for (const char* sign : {"no such table", "no such column", "has no column named", "syntax error"})
        if (error.message.find(sign) != std::string::npos) return true;
    return false;
}

}  // namespace

void RecordStore::insertJournalEntries(DbConnection& connection, const std::vector<JournalEntry>& entries,
                                       std::uint64_t held, std::uint64_t through) {
    std::vector<SwipeRecord> records;
    {
        DbStream insert(connection, insertStatement(), DbStream::ManyRows{});
        for (const JournalEntry& entry : entries) {
            // Entries a crash left between the commit and the trim are in the database already.
            if (entry.sequence <= held) continue;
            // An entry holds the records that belong together (mostly one).
            records.clear();
            if (!deserializeRecords(entry.payload, records) || records.empty()) {
                logLine("错误：日志中的第%llu条记录已损坏，跳过\n", static_cast<unsigned long long>(entry.sequence));
                continue;
            }
            for (const SwipeRecord& record : records) insertRecord(insert, record, settings_);
        }
        insert.flush();
    }
    storeDatabasePosition(connection, settings_.journalId, std::max(held, through), beforeJournalCommit_);
    connection.commit();
}

// One transaction's life: the lease, the insert with its COMMIT and the
// read-back, and each way it can fail, which decides what stays in the
// journal; kept together so no failure path can be missed between files.
RecordStore::JournalWrite RecordStore::writeJournalEntries(const std::vector<JournalEntry>& entries) {
    JournalWrite result;
    // Counted done once stored; a write held back by the journal id sent nothing.
    DatabaseWriteCounts::Timed write(writes_);
    PooledConnection connection(settings_.databaseIndex, __FILE__, __LINE__);
    if (!connection) {
        logLine("错误：获取数据库连接失败！\n");
        return result;
    }
    const std::uint64_t through = entries.back().sequence;
    std::optional<std::uint64_t> held;
    // Nothing here concerns a record: whatever fails is an outage.
    try {
        held = prepareJournalWrite(*connection.get());
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        ConnectionPool::instance().status(settings_.databaseIndex).writeFailed(error);
        connection.release(false, true);
        return result;
    }
    if (!held) {
        connection.release(false);
        write.skip();
        result.kind = JournalWrite::Kind::Waiting;
        return result;
    }
    if (*held < confirmed_) {
        // Lazy commits the server lost (it crashed or failed over): the
        // journal still holds everything after the durable point.
        const std::uint64_t rewind = std::max(*held, durable_);
        logLine("错误：数据库只保存到日志中的第%llu条记录，此前已确认到第%llu条（数据库服务器丢失了最近的提交），从第%llu条之后重写\n",
                static_cast<unsigned long long>(*held), static_cast<unsigned long long>(confirmed_.load()),
                static_cast<unsigned long long>(rewind));
        if (*held < durable_)
            logLine("错误：第%llu至%llu条记录已同步确认并从日志中删除，数据库中却没有，无法重写\n",
                    static_cast<unsigned long long>(*held + 1), static_cast<unsigned long long>(durable_));
        if (rewind < confirmed_) {
            connection.release(false);
            write.skip();
            result.kind = JournalWrite::Kind::Behind;
            result.position = rewind;
            return result;
        }
    }
    try {
        insertJournalEntries(*connection.get(), entries, *held, through);
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        ConnectionPool::instance().status(settings_.databaseIndex).writeFailed(error);
        if (error.knownOutage() || statementFault(error)) {
            connection.release(false, true);
            return result;
        }
        // Failed for these records only if the database still answers.
        const std::optional<std::uint64_t> position = readBackPosition(connection, settings_.journalId);
        if (!position) return result;
        connection.release(true);
        if (*position >= through) {
            write.finish(true);
            ConnectionPool::instance().status(settings_.databaseIndex).wrote();
            result.kind = JournalWrite::Kind::Stored;
            result.position = *position;
            return result;
        }
        result.kind = JournalWrite::Kind::Failed;
        result.message = error.message;
        result.refusal = !error.outage();
        return result;
    }
    // A COMMIT whose answer was lost with the connection may or may not have
    // happened, and a driver may even report it done: the row tells.
    std::optional<std::uint64_t> position = readBackPosition(connection, settings_.journalId);
    if (!position) {
        PooledConnection fresh(settings_.databaseIndex, __FILE__, __LINE__);
        if (fresh) position = readBackPosition(fresh, settings_.journalId);
        if (position) fresh.release(true);
    }
    connection.release(true);
    if (!position) return result;
    if (*position < through) {
        logLine("错误：日志中第%llu至%llu条记录的提交未生效，稍后重写\n", static_cast<unsigned long long>(entries.front().sequence),
                static_cast<unsigned long long>(through));
        return result;
    }
    write.finish(true);
    ConnectionPool::instance().status(settings_.databaseIndex).wrote();
    result.kind = JournalWrite::Kind::Stored;
    result.position = *position;
    return result;
}

RecordStore::JournalWrite RecordStore::writeJournalPositionOnly(std::uint64_t position) {
    JournalWrite result;
    PooledConnection connection(settings_.databaseIndex, __FILE__, __LINE__);
    if (!connection) {
        logLine("错误：获取数据库连接失败！\n");
        return result;
    }
    try {
        const std::optional<std::uint64_t> held = prepareJournalWrite(*connection.get());
        if (!held) {
            connection.release(false);
            result.kind = JournalWrite::Kind::Waiting;
            return result;
        }
        storeDatabasePosition(*connection.get(), settings_.journalId, std::max(*held, position));
        connection.get()->commit();
        connection.release(true);
        result.kind = JournalWrite::Kind::Stored;
        result.position = std::max(*held, position);
        return result;
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        connection.release(false, true);
        return result;
    }
}

}  // namespace tolvane::store
