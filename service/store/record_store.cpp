/*
 * Stores each record the service keeps: local record files first, then either the journal or,
 * without it, in-memory batches handed to database jobs. A batch leaves when it outgrows
 * bufferSize or kHandOverSeconds after the last hand-over, checked on every save and each second
 * by the timer thread. A database job writes the spooled records first, then the batch, retrying
 * with doubling pauses; what an outage leaves returns to the spool, and a refused record goes to
 * the reject file. The timer thread also spaces journal drains and queues at most one spool replay
 * at a time. Save type 2 sends records to a URL template instead.
 */
#include "service/store/record_store.h"

#include <algorithm>
#include <iterator>

#include "utility/process/running_flag.h"
#include "service/store/record_files.h"
#include "service/store/record_journal_position.h"
#include "service/store/record_insert.h"
#include "service/store/durable_append.h"
#include "service/observe/failure_counts.h"
#include "utility/text/text_template.h"
#include "utility/db/connection_pool.h"
#include "utility/http/http_client.h"
#include "utility/log/run_log.h"
#include "utility/record/identity_text_file.h"
#include "utility/text/file_name.h"

namespace tolvane::store {

using workers::DatabaseJob;

namespace {

// How many strings the web URL template may take; the eight record texts are padded with empty
// ones up to this count.
constexpr std::size_t kWebTexts = 21;

}  // namespace

RecordStore::RecordStore(RecordStoreSettings settings, Enqueue enqueue, std::string spoolDirectory, Clock clock)
    : settings_(std::move(settings)), enqueue_(std::move(enqueue)), clock_(std::move(clock)),
      rejectPath_(spoolDirectory + "/rejected.txt"), spool_(spoolDirectory + "/records.spool") {
    // The spool and reject files are created inside this folder.
    makeDirectory(spoolDirectory);
    // The journal exists only for save type 1 with a folder set; otherwise journal_ stays null and
    // every method takes the batch path.
    if (settings_.saveType == 1 && !settings_.journalFolder.empty()) {
        journal_ = std::make_unique<RecordJournal>(settings_.journalFolder);
        confirmed_ = readConfirmedPosition(settings_.journalFolder);
        durable_ = confirmed_;
        lease_.emplace(settings_.journalId, journalHolderName(), journalName(settings_.journalFolder));
        importSpoolIntoJournal();
        // Logs only when the count is above zero.
        if (const std::uint64_t waiting = recordsAwaitingDatabase())
            logLine("日志文件夹%s中有%llu条记录待写入数据库\n", settings_.journalFolder.c_str(),
                    static_cast<unsigned long long>(waiting));
    }
}

RecordStore::~RecordStore() {
    stopTimer();
    // First: the journal's last callbacks use the members declared after it.
    journal_.reset();
}

void RecordStore::setRetryPolicy(int attempts, std::chrono::milliseconds firstDelay) {
    retryAttempts_ = attempts;
    firstRetryDelay_ = firstDelay;
}

std::size_t RecordStore::waitingRecords() {
    std::lock_guard<std::mutex> guard(batchLock_);
    // With the journal this is journalWaiting_, the records since the last queued drain, not a
    // batch size.
    return journal_ ? journalWaiting_ : batch_.size();
}

std::uint64_t RecordStore::recordsAwaitingDatabase() {
    if (!journal_) return waitingRecords();
    const std::uint64_t last = journal_->lastSequence();
    const std::uint64_t confirmed = confirmed_.load();
    // Clamped at zero: last 120 and confirmed 100 give 20; a confirmed position ahead of last
    // gives 0 instead of wrapping.
    return last > confirmed ? last - confirmed : 0;
}

std::size_t RecordStore::repeatEntries() {
    std::lock_guard<std::mutex> guard(batchLock_);
    return repeats_.size();
}

bool RecordStore::needsStoring(const SwipeRecord& record, int messageSequence, RecordOrigin origin) {
    // The record files are written for every record, whatever the save type or repeat rule.
    writeRecordFile(record, settings_, messageSequence);
    writeIdentityTextFile(record, settings_.identityFileCaps);
    if (settings_.saveType == 0) return false;
    // Uploaded records are always stored; a live record is stored unless its card repeats within
    // the window.
    return origin != RecordOrigin::Live || !isRepeatWithin(record);
}

bool RecordStore::saveRecord(const SwipeRecord& record, int messageSequence, RecordOrigin origin) {
    return saveRecords({record}, messageSequence, origin);
}

bool RecordStore::saveRecords(const std::vector<SwipeRecord>& records, int messageSequence, RecordOrigin origin) {
    std::vector<SwipeRecord> storing;
    for (const SwipeRecord& record : records)
        if (needsStoring(record, messageSequence, origin)) storing.push_back(record);
    // Nothing to store counts as success.
    if (storing.empty()) return true;
    // With the journal the result is whether the entry became durable; batch_ is not touched.
    if (journal_) return journalRecords(storing);

    std::vector<SwipeRecord> leaving;
    {
        std::lock_guard<std::mutex> guard(batchLock_);
        const std::time_t now = clock_();
        batch_.insert(batch_.end(), storing.begin(), storing.end());
        // Example: with bufferSize 100 the batch leaves at its 101st record, or on the first save
        // 30 seconds after lastHandOver_.
        if (now >= lastHandOver_ + kHandOverSeconds || batch_.size() > static_cast<std::size_t>(settings_.bufferSize)) {
            lastHandOver_ = now;
            // Swapped under the lock, leaving batch_ empty for the next records.
            leaving.swap(batch_);
        }
    }
    // When nothing was due, `leaving` is empty and handOver returns at once.
    handOver(std::move(leaving));
    return true;
}

bool RecordStore::isRepeatWithin(const SwipeRecord& record) {
    // A window of zero or below turns the rule off and keeps no card times.
    if (settings_.notSaveRepeatTime <= 0) return false;
    std::lock_guard<std::mutex> guard(batchLock_);
    const std::time_t now = clock_();
    // An unseen card gives 0, and 0 + window exceeds now only for a clock inside the window's
    // first seconds.
    const std::time_t previous = repeats_.last(record.cardNo).value_or(0);
    repeats_.set(record.cardNo, now, settings_.notSaveRepeatTime);  // every swipe renews the time
    // Example, window 60: swipes at 1000 and 1050 make the second a repeat and set the time to
    // 1050; a swipe at 1100 is again a repeat, since 1110 > 1100.
    return previous + settings_.notSaveRepeatTime > now;
}

void RecordStore::handOver(std::vector<SwipeRecord> batch) {
    if (batch.empty()) return;
    auto job = std::make_unique<DatabaseJob>();
    // The lambda owns the batch; mutable because writeBatch takes a non-const reference.
    job->run = [this, batch = std::move(batch)]() mutable { writeBatch(batch); };
    if (!enqueue_(std::move(job))) {
        logLine("入队消息失败\n");
    }
}

void RecordStore::flushIfDue() {
    if (journal_) {
        bool due = false;
        {
            std::lock_guard<std::mutex> guard(batchLock_);
            const std::time_t now = clock_();
            // Due once records have arrived since the last drain and 30 seconds have passed;
            // zeroing journalWaiting_ keeps the next tick from queueing again.
            if (journalWaiting_ > 0 && now >= lastHandOver_ + kHandOverSeconds) {
                lastHandOver_ = now;
                journalWaiting_ = 0;
                due = true;
            }
        }
        if (due) queueDrain();
        return;
    }
    std::vector<SwipeRecord> leaving;
    {
        std::lock_guard<std::mutex> guard(batchLock_);
        const std::time_t now = clock_();
        // An empty batch never moves lastHandOver_, so the first record after a quiet spell can
        // leave on its next save.
        if (!batch_.empty() && now >= lastHandOver_ + kHandOverSeconds) {
            lastHandOver_ = now;
            leaving.swap(batch_);
        }
    }
    handOver(std::move(leaving));
}

void RecordStore::flushNow() {
    if (journal_) {
        {
            std::lock_guard<std::mutex> guard(batchLock_);
            // The next timed flush counts 30 seconds from now.
            lastHandOver_ = clock_();
            journalWaiting_ = 0;
        }
        queueDrain();
        return;
    }
    std::vector<SwipeRecord> leaving;
    {
        std::lock_guard<std::mutex> guard(batchLock_);
        lastHandOver_ = clock_();
        leaving.swap(batch_);
    }
    handOver(std::move(leaving));
}

void RecordStore::startTimer() {
    std::lock_guard<std::mutex> guard(timerLock_);
    // A running timer is left alone, so a second call starts no second thread.
    if (timer_.joinable()) return;
    timerStopping_ = false;
    timer_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(timerLock_);
        // nextSecond paces the per-second work; nextDrain starts at now, so the first drain is not
        // held back.
        auto nextSecond = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        auto nextDrain = std::chrono::steady_clock::now();
        for (int tick = 0; !timerStopping_;) {
            // Wakes early for a flagged drain or a stop; otherwise at the next second.
            timerWake_.wait_until(lock, nextSecond, [this] { return timerStopping_ || drainDue_; });
            if (timerStopping_) break;
            // Drains a moment apart: each takes all the journal holds, and
            // under load one every 21 records cost a transaction each.
            if (drainDue_ && std::chrono::steady_clock::now() < nextDrain)
                timerWake_.wait_until(lock, nextDrain, [this] { return timerStopping_; });
            if (timerStopping_) break;
            // The flag is read and cleared under the lock, which is then released: queueDrain,
            // flushIfDue and a replay job run at once all work without timerLock_ held.
            const bool drainDue = drainDue_;
            drainDue_ = false;
            lock.unlock();
            if (drainDue) {
                queueDrain();
                // Example: a drain queued at t and flagged again at t+10 ms waits until t+50 ms.
                nextDrain = std::chrono::steady_clock::now() + kDrainSpacing;
            }
            // A drain woke the thread before the second was up: back to waiting without the
            // per-second work.
            if (std::chrono::steady_clock::now() < nextSecond) {
                lock.lock();
                continue;
            }
            // Advanced by fixed steps, not from now: when the thread runs late, the ticks it
            // missed follow back to back.
            nextSecond += std::chrono::seconds(1);
            // tick starts at 0, so ticks 0, 10, 20 and so on count as tenth.
            const bool tenth = tick++ % 10 == 0;
            flushIfDue();
            // What an outage left in the journal is tried again every ten
            // seconds; the drain also renews this service's hold on its journal id.
            if (tenth && journal_ && (journal_->lastSequence() > confirmed_ || leaseHeld_)) queueDrain();
            // Replays only without the journal, for database saving, and when the spool file holds
            // something.
            if (tenth && !journal_ && settings_.saveType == 1 && !spool_.empty()) {
                bool queue = false;
                {
                    std::lock_guard<std::mutex> guard(timerLock_);
                    // replayQueued_ keeps at most one replay job queued; it clears when the job
                    // ends or enqueue refuses it.
                    queue = !replayQueued_;
                    replayQueued_ = true;
                }
                // Not under timerLock_: without database workers the job runs
                // right here, and it takes that lock when it is done.
                if (queue) {
                    auto job = std::make_unique<DatabaseJob>();
                    job->run = [this] {
                        replaySpool();
                        std::lock_guard<std::mutex> done(timerLock_);
                        replayQueued_ = false;
                    };
                    if (!enqueue_(std::move(job))) {
                        std::lock_guard<std::mutex> guard(timerLock_);
                        replayQueued_ = false;
                    }
                }
            }
            lock.lock();
        }
    });
}

void RecordStore::stopTimer() {
    {
        std::lock_guard<std::mutex> guard(timerLock_);
        timerStopping_ = true;
        timerWake_.notify_all();
    }
    if (timer_.joinable()) timer_.join();
}

void RecordStore::writeBatch(std::vector<SwipeRecord>& batch) {
    if (batch.empty()) return;
    // Save type 2 goes to the web and 1 to the database; any other value writes nothing here.
    if (settings_.saveType == 2) {
        reportToWeb(batch);
    } else if (settings_.saveType == 1) {
        writeToDatabase(batch);
    }
}

std::string RecordStore::insertStatement() {
    std::lock_guard<std::mutex> guard(sqlLock_);
    // Cached under sqlLock_: the settings' statement first, then configuredInsertSql by app id;
    // while both are empty the lookup repeats on each call.
    if (sqlText_.empty()) sqlText_ = settings_.insertSql;
    if (sqlText_.empty()) sqlText_ = configuredInsertSql(settings_.appId);
    return sqlText_;
}

void RecordStore::writeToDatabase(const std::vector<SwipeRecord>& batch) {
    // The monitor file gets only the batch's last record.
    if (monitorFileEnabled()) writeMonitorFile(batch.back());

    // Held through the read, every retry and the rewrite, so replaySpool and other writes cannot
    // interleave with this one in the spool.
    std::lock_guard<std::mutex> order(spoolLock_);
    // Spooled records go first, so the table keeps the order of arrival.
    std::vector<SwipeRecord> pending = spool_.readAll();
    // Kept to decide below whether the spool must be rewritten even when nothing is left.
    const std::size_t spooled = pending.size();
    pending.insert(pending.end(), batch.begin(), batch.end());

    // Each try writes only what the last one left: writeRecords returns the records not written,
    // so records committed before a failure are not written twice.
    withRetries([&] {
        pending = writeRecords(pending);
        return pending.empty();
    });
    if (!pending.empty())
        logLine("错误：数据库暂不可用，%d条记录暂存在%s，恢复后按顺序补写\n", static_cast<int>(pending.size()),
                spool_.path().c_str());
    // Example: 3 spooled and 2 new, all written, leaves the spool removed; none spooled and all
    // written leaves it untouched; anything left becomes the whole spool, in order.
    if (spooled > 0 || !pending.empty()) rewriteSpool(pending);
}

void RecordStore::rewriteSpool(const std::vector<SwipeRecord>& remaining) {
    // A failed rewrite is only logged, with how many records the file should hold.
    if (spool_.replaceWith(remaining)) return;
    logLine("错误：暂存文件改写失败，文件=%s，应保留%d条记录\n", spool_.path().c_str(),
            static_cast<int>(remaining.size()));
}

bool RecordStore::withRetries(const std::function<bool()>& attempt) const {
    std::chrono::milliseconds delay = firstRetryDelay_;
    // With 6 attempts and a first delay of 1 s, the pauses are 1, 2, 4, 8 and 16 s between the six
    // tries.
    for (int tried = 1;; ++tried) {
        if (attempt()) return true;
        // An attempts value of 1 or less allows only the first try; a stopping service ends the
        // retries early.
        if (!serviceRunning() || tried >= retryAttempts_) return false;
        pauseWhileRunning(delay);
        delay = std::min(delay * 2, std::chrono::milliseconds(30000));
    }
}

bool RecordStore::replaySpool() {
    // A write in progress takes the spooled records first anyway; waiting for
    // it would keep the timer thread (which runs this job itself when there
    // are no database workers) through all of its retries.
    std::unique_lock<std::mutex> order(spoolLock_, std::try_to_lock);
    // When a write holds the lock, returns false without touching the spool.
    if (!order) return false;
    std::vector<SwipeRecord> pending = spool_.readAll();
    if (pending.empty()) return true;
    std::vector<SwipeRecord> left = writeRecords(pending);
    // Rewritten only when something was written; an unchanged count means the file already holds
    // exactly these records.
    if (left.size() != pending.size()) rewriteSpool(left);
    return left.empty();
}

std::vector<SwipeRecord> RecordStore::writeRecords(const std::vector<SwipeRecord>& records) {
    if (records.empty()) return {};
    // Times this write and counts its outcome at finish; the one-by-one writes below count their
    // own.
    DatabaseWriteCounts::Timed write(writes_);
    PooledConnection connection(settings_.databaseIndex, __FILE__, __LINE__);
    if (!connection) {
        logLine("错误：获取数据库连接失败！\n");
        // No connection is treated like an outage: every record comes back to be retried or
        // spooled.
        return records;
    }
    try {
        {
            // The inner scope ends the statement stream before the COMMIT.
            DbStream insert(*connection.get(), insertStatement(), DbStream::ManyRows{});
            for (const SwipeRecord& record : records) insertRecord(insert, record, settings_);
            insert.flush();
        }
        // Committed here rather than at release, so a COMMIT the database
        // refuses or cannot do is this write's failure, with its message.
        connection.get()->commit();
        connection.release(true);
        write.finish(true);
        // The pool's status is marked only after the COMMIT succeeded.
        ConnectionPool::instance().status(settings_.databaseIndex).wrote();
        return {};
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        ConnectionPool::instance().status(settings_.databaseIndex).writeFailed(error);
        write.finish(false);  // before the one-by-one writes below, which count themselves
        const bool outage = error.outage();
        // After an outage the connection is opened anew before its next loan.
        connection.release(false, outage);
        // Outage: all records come back unwritten for the caller to retry or spool.
        if (outage) return records;
        // A single refused record goes to the reject file; when that file cannot be written, it
        // comes back unwritten.
        if (records.size() == 1) return reject(records, error.message) ? std::vector<SwipeRecord>{} : records;
    } catch (const std::exception&) {
        logLine("错误：%s", "unknown exception");
        // Any other exception: the connection is released to be opened anew, and all records come
        // back.
        connection.release(false, true);
        return records;
    }
    // The batch was refused: write its records one by one to find the culprits.
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::vector<SwipeRecord> left = writeRecords({records[i]});
        // Example: records a, b and c with b refused and rejected go on to c; if b's write meets
        // an outage, b and c come back while a stays committed.
        if (!left.empty()) return std::vector<SwipeRecord>(records.begin() + static_cast<std::ptrdiff_t>(i), records.end());
    }
    return {};
}

bool RecordStore::reject(const std::vector<SwipeRecord>& records, const std::string& message) {
    // No records: nothing to write, which counts as done.
    if (records.empty()) return true;
    // One line per record: a driver's message may run over several.
    std::string oneLine = message;
    std::replace_if(oneLine.begin(), oneLine.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    std::string lines;
    for (const SwipeRecord& record : records) {
        std::string line = record.renderText();
        // The tab-separated message goes in just before the rendered text's last character, on the
        // record's single line.
        line.insert(line.size() - 1, "\t" + oneLine);
        lines += line;
    }
    const std::string problem = appendDurably(rejectPath_, lines);
    if (!problem.empty()) {
        logLine("错误：被数据库拒绝的记录（卡号%s）写不进%s（%s），记录保留，稍后再试\n", records.front().cardNo.c_str(),
                rejectPath_.c_str(), problem.c_str());
        return false;
    }
    // Counted only once the lines are durably written.
    rejected_.fetch_add(records.size());
    return true;
}

void RecordStore::reportToWeb(const std::vector<SwipeRecord>& batch) {
    // Static: one report per process, shared by every RecordStore.
    static std::atomic<bool> badTemplateReported{false};
    // Checked for each batch; while the template fails, no record is sent.
    if (!isSafeTextTemplate(settings_.saveRecordUrl, kWebTexts)) {
        if (!badTemplateReported.exchange(true))
            logLine("错误：save-rec-url 只能使用字符串转换（%%s、%%-10s、%%.8s等，最多%d个）和 %%%%，不发送记录\n", static_cast<int>(kWebTexts));
        return;
    }
    for (const SwipeRecord& r : batch) {
        std::vector<std::string> texts = {r.cardNo,           r.recvTimeText,   openKindText(r.openKind),
                                          r.report.deviceId,  r.report.door,    r.report.reader,
                                          r.report.direction, r.info};
        // Template places past the eighth receive empty strings.
        texts.resize(kWebTexts);
        std::string ignored;
        // The response is discarded; a failed request only counts an upload failure, with no retry
        // or spool.
        if (!HttpClient::getHttpString(fillTextTemplate(settings_.saveRecordUrl, texts), ignored))
            observe::failureCounts().uploadFailed(observe::UploadKind::WebReport);
    }
}

}  // namespace tolvane::store
