// The record store's journal path: records made durable before they are
// acknowledged, then written to the database from the journal in order.

#include <algorithm>

#include "service/store/record_files.h"
#include "service/store/record_insert.h"
#include "service/store/record_journal_position.h"
#include "service/store/record_store.h"
#include "utility/db/connection_pool.h"
#include "utility/log/run_log.h"

namespace {

// Records read from the journal per database transaction: memory stays flat
// however much an outage has left on disk.
constexpr std::size_t kDrainChunk = 500;

}  // namespace

bool RecordStore::journalRecord(const SwipeRecord& record) {
    if (!journal_->append(serializeRecord(record))) {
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
    spool_.replaceWith({});
    logLine("暂存的%d条记录已转入日志文件夹%s\n", static_cast<int>(spooled.size()), settings_.journalFolder.c_str());
}

void RecordStore::drainJournal() {
    if (!journal_) return;
    std::lock_guard<std::mutex> order(drainLock_);
    for (;;) {
        const std::vector<JournalEntry> entries = journal_->readAfter(confirmed_, kDrainChunk);
        if (entries.empty()) return;
        std::vector<SwipeRecord> last;
        if (monitorFileEnabled() && deserializeRecords(entries.back().payload, last) && !last.empty())
            writeMonitorFile(last.back());

        std::optional<std::uint64_t> confirmed;
        if (!withRetries([&] { return (confirmed = writeJournalEntries(entries)).has_value(); })) {
            long heldBack = 0;
            if (outageLog_.allow(std::time(nullptr), heldBack))
                logLine("错误：数据库暂不可用，%llu条记录留在日志文件夹%s，恢复后按顺序补写\n",
                        static_cast<unsigned long long>(journal_->lastSequence() - confirmed_),
                        settings_.journalFolder.c_str());
            return;
        }
        confirmed_ = *confirmed;
        writeConfirmedPosition(settings_.journalFolder, *confirmed);
        journal_->trimThrough(*confirmed);
    }
}

std::optional<std::uint64_t> RecordStore::writeJournalEntries(const std::vector<JournalEntry>& entries) {
    PooledConnection connection(settings_.databaseIndex, __FILE__, __LINE__);
    if (!connection) {
        logLine("错误：获取数据库连接失败！");
        return std::nullopt;
    }
    const std::uint64_t through = entries.back().sequence;
    std::vector<SwipeRecord> records;
    try {
        if (!positionTableReady_) {
            ensureJournalPositionTable(*connection.get());
            positionTableReady_ = true;
        }
        // Entries a crash left between the commit and the trim are in the database already.
        const std::uint64_t held = databasePosition(*connection.get(), settings_.journalId).value_or(0);
        {
            DbStream insert(*connection.get(), insertStatement());
            for (const JournalEntry& entry : entries) {
                if (entry.sequence <= held) continue;
                records.clear();
                if (!deserializeRecords(entry.payload, records) || records.size() != 1) {
                    logLine("错误：日志中的第%llu条记录已损坏，跳过\n", static_cast<unsigned long long>(entry.sequence));
                    continue;
                }
                insertRecord(insert, records.front(), settings_);
            }
        }
        storeDatabasePosition(*connection.get(), settings_.journalId, std::max(held, through));
        connection.get()->commit();
        connection.release(true);
        return std::max(held, through);
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        const bool outage = error.outage();
        connection.release(false, outage);
        if (outage) return std::nullopt;
        if (entries.size() == 1) {
            // Refused by the database itself: kept in the reject file, then passed.
            if (records.size() == 1) reject(records.front(), error.message);
            return writeJournalPositionOnly(through);
        }
    } catch (const std::exception&) {
        logLine("错误：%s", "unknown exception");
        connection.release(false, true);
        return std::nullopt;
    }
    // The batch was refused: one record at a time finds the culprits.
    std::optional<std::uint64_t> confirmed;
    for (const JournalEntry& entry : entries) {
        std::optional<std::uint64_t> one = writeJournalEntries({entry});
        if (!one) return confirmed;
        confirmed = one;
    }
    return confirmed;
}

std::optional<std::uint64_t> RecordStore::writeJournalPositionOnly(std::uint64_t position) {
    PooledConnection connection(settings_.databaseIndex, __FILE__, __LINE__);
    if (!connection) return std::nullopt;
    try {
        const std::uint64_t held = databasePosition(*connection.get(), settings_.journalId).value_or(0);
        storeDatabasePosition(*connection.get(), settings_.journalId, std::max(held, position));
        connection.get()->commit();
        connection.release(true);
        return std::max(held, position);
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        connection.release(false, error.outage());
        return std::nullopt;
    }
}
