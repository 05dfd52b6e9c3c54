// The record store against real faults of real databases: a COMMIT refused
// for one record, a file held by a reader, a file that turned read-only, a
// server that does not answer. Every record ends up stored once, or once in
// the reject file when the database refused it; nothing else is rejected.

#include "service/store/record_store.h"

#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <utility>

#include "service/store/database_setup.h"
#include "tests/support/database_backends.h"
#include "tests/support/run_folder.h"
#include "tests/support/silent_server.h"
#include "utility/config/config_access.h"
#include "utility/db/connection_pool.h"
#include "utility/db/db_connection.h"
#include "utility/process/running_flag.h"

using namespace tolvane::store;
using namespace tolvane::workers;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string currentDsn;
std::string testDsn(int) { return currentDsn; }

SwipeRecord record(const std::string& card) {
    SwipeRecord r = SwipeRecord::blank();
    r.report.logTime = "2026-12-12 09:00:00";
    r.name = "张三";
    r.cardNo = card;
    return r;
}

std::vector<SwipeRecord> batch(const std::string& prefix, int count) {
    std::vector<SwipeRecord> records;
    for (int i = 1; i <= count; ++i) records.push_back(record(prefix + std::to_string(i)));
    return records;
}

// Runs `step` on a thread of its own; false when it has not returned within
// 10 seconds, which means it hangs (it is left running).
bool returnsInTime(std::function<void()> step) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([step = std::move(step), done] {
        step();
        done->set_value();
    }).detach();
    return finished.wait_for(10s) == std::future_status::ready;
}

class RecordFaults : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        resetServiceRunning();
        currentDsn = freshDatabase(GetParam(), run);
        if (GetParam() == Backend::Sqlite) {
            databaseFile = run.file("records.db");
            currentDsn += ";Timeout=100;FKSupport=1";  // a short busy wait
        }
        ConnectionPool::instance().setConnectionStringSource(testDsn);
        const std::string config = run.file("config.ini");
        writeShippedConfig(GetParam(), SOURCE_DIR, currentDsn, config);
        initDatabases(0, config);
        settings.insertSql = readString("db", "sqlstr", "", 10240, config);
        settings.bufferSize = 20;
    }
    void TearDown() override {
        ConnectionPool::instance().closePool(-1);
        ConnectionPool::instance().setConnectionStringSource(nullptr);
        resetServiceRunning();
    }
    // Without database workers: the job runs on the thread that hands it over.
    std::unique_ptr<RecordStore> inlineStore() {
        auto store = std::make_unique<RecordStore>(settings, [](std::unique_ptr<DatabaseJob> job) {
            job->run();
            return true;
        });
        store->setRetryPolicy(2, 20ms);
        return store;
    }
    void execute(const std::string& sql) {
        DbConnection c;
        c.open(currentDsn, true);
        DbStream statement(c, sql);
    }
    // How often each card is stored.
    std::map<std::string, int> stored() {
        DbConnection c;
        c.open(currentDsn, true);
        DbStream q(c, "SELECT card_no, COUNT(*) FROM records GROUP BY card_no");
        std::map<std::string, int> counts;
        while (!q.eof()) {
            std::string card;
            int n = 0;
            q >> card >> n;
            counts[card] = n;
        }
        return counts;
    }
    static std::map<std::string, int> once(const std::vector<SwipeRecord>& records) {
        std::map<std::string, int> counts;
        for (const SwipeRecord& r : records) counts[r.cardNo] = 1;
        return counts;
    }
    std::string rejected(const RecordStore& store) { return readFileBytes(store.rejectFile()); }
    // The database refuses the record of card7, and only at COMMIT.
    void refuseCard7AtCommit() {
        if (GetParam() == Backend::Postgres) {
            execute("CREATE FUNCTION refuse_marked() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "IF NEW.card_no = 'card7' THEN RAISE EXCEPTION 'card % refused by the site', NEW.card_no USING "
                    "ERRCODE = 'check_violation'; END IF; RETURN NULL; END $$");
            execute("CREATE CONSTRAINT TRIGGER refuse_marked AFTER INSERT ON records DEFERRABLE INITIALLY DEFERRED "
                    "FOR EACH ROW EXECUTE FUNCTION refuse_marked()");
        } else {
            // A deferred foreign key fails only at COMMIT.
            execute("CREATE TABLE known (card VARCHAR(64) PRIMARY KEY)");
            execute("CREATE TABLE marks (card VARCHAR(64) REFERENCES known(card) DEFERRABLE INITIALLY DEFERRED)");
            execute("CREATE TRIGGER refuse_marked AFTER INSERT ON records WHEN NEW.card_no = 'card7' "
                    "BEGIN INSERT INTO marks VALUES ('nowhere'); END");
        }
    }

    RunFolder run;
    RecordStoreSettings settings;
    std::string databaseFile;
};

TEST_P(RecordFaults, CommitRefusedForOneRecordRejectsItAloneWithTheMessage) {
    refuseCard7AtCommit();
    auto store = inlineStore();
    std::vector<SwipeRecord> records = batch("card", 21);
    store->writeBatch(records);

    std::map<std::string, int> expected = once(records);
    expected.erase("card7");
    EXPECT_EQ(stored(), expected) << run.logText();
    const std::string reject = rejected(*store);
    EXPECT_EQ(std::count(reject.begin(), reject.end(), '\n'), 1) << reject;
    EXPECT_NE(reject.find("\tcard7\t"), std::string::npos) << reject;
    EXPECT_NE(reject.find(GetParam() == Backend::Postgres ? "card card7 refused by the site" : "FOREIGN KEY"),
              std::string::npos)
        << reject;
    EXPECT_TRUE(store->spool().empty());
}

// A fault of the database file that lasts a while: `begin` and `end` it.
struct Fault {
    const char* name;
    std::function<void(const std::string& file)> begin, end;
};

class StoreFault : public RecordFaults {};

TEST_P(StoreFault, RecordsWaitAndAreStoredOnceWhenItEnds) {
    static std::unique_ptr<DbConnection> reader;
    const Fault faults[] = {
        {"a reader holds the file, so COMMIT is busy",
         [](const std::string&) {
             reader = std::make_unique<DbConnection>();
             reader->open(currentDsn, false);
             DbStream read(*reader, "SELECT COUNT(*) FROM records");  // its read lock lasts to the rollback
         },
         [](const std::string&) {
             reader->rollback();
             reader.reset();
         }},
        {"the file turns read-only, then cannot be opened",
         [](const std::string& file) {
             fs::rename(file, file + ".away");
             fs::create_directory(file);
         },
         [](const std::string& file) {
             fs::remove(file);
             fs::rename(file + ".away", file);
         }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        execute("DELETE FROM records");
        auto store = inlineStore();
        std::vector<SwipeRecord> before = batch("before", 21), during = batch("during", 21),
                                 after = batch("after", 21);
        store->writeBatch(before);  // the pool's connection is open when the fault begins

        fault.begin(databaseFile);
        store->writeBatch(during);
        EXPECT_FALSE(store->spool().empty()) << "the records wait in the spool";
        EXPECT_TRUE(store->spool().readAll().size() == 21u);
        // a fault that ends while the store retries
        store->setRetryPolicy(20, 50ms);
        std::thread ending([&] {
            std::this_thread::sleep_for(1s);
            fault.end(databaseFile);
        });
        store->writeBatch(after);
        ending.join();

        std::map<std::string, int> expected = once(before);
        for (auto& [card, n] : once(during)) expected[card] = n;
        for (auto& [card, n] : once(after)) expected[card] = n;
        EXPECT_EQ(stored(), expected) << run.logText();
        EXPECT_EQ(rejected(*store), "") << "nothing is rejected for a fault of the store";
        EXPECT_TRUE(store->spool().empty());
        fs::remove(store->rejectFile());
    }
}

// Without database workers the thread that hands a batch over writes it.
// Other swipes must not wait for that write. (The silent server stands in
// for the database; one run is enough.)
using ServerHangs = RecordFaults;

TEST_P(ServerHangs, NoSwipeWaitsForAnotherThreadsDatabaseWrite) {
    SilentServer silent;
    static std::string silentDsn;
    silentDsn = silent.postgresConnectionString();
    ConnectionPool::instance().setConnectionStringSource([](int) { return silentDsn; });
    auto store = inlineStore();
    store->setRetryPolicy(1, 20ms);

    std::thread writer([&] { store->saveRecord(record("first")); });  // leaves at once and hangs in the connect
    ASSERT_TRUE(silent.waitForClient());
    const bool returned = returnsInTime([&] {
        store->saveRecord(record("second"));
        store->flushIfDue();
        store->waitingRecords();
    });
    silent.close();  // the connect fails now
    writer.join();
    EXPECT_TRUE(returned) << "a swipe waited for the database write of another thread";
    EXPECT_EQ(store->spool().readAll().size(), 1u);
    EXPECT_EQ(rejected(*store), "");
}

TEST_P(RecordFaults, ShutdownWithASpoolAndAFailingDatabaseReturns) {
    auto store = inlineStore();
    std::vector<SwipeRecord> first = batch("first", 21);
    store->writeBatch(first);
    store->spool().append(batch("spooled", 5));
    if (GetParam() == Backend::Sqlite) {
        fs::rename(databaseFile, databaseFile + ".away");
        fs::create_directory(databaseFile);
    } else {
        execute("ALTER TABLE records RENAME TO records_away");  // the statement fails
    }
    store->startTimer();
    std::atomic<bool> saving{true};
    std::thread swipes([&] {
        for (int i = 0; saving; ++i) {
            store->saveRecord(record("live" + std::to_string(i)));
            std::this_thread::sleep_for(5ms);
        }
    });
    std::this_thread::sleep_for(1500ms);  // the timer replays the spool meanwhile
    saving = false;
    swipes.join();
    clearServiceRunning();
    const bool returned = returnsInTime([&] {
        store->stopTimer();
        store->flushNow();
    });
    if (!returned) {
        store.release();  // stuck for good: destroying it would hang the run
        FAIL() << "stopTimer or flushNow hangs";
    }
    EXPECT_EQ(rejected(*store), "");
    EXPECT_GE(store->spool().readAll().size(), 6u) << "the spooled records and at least one swipe";
    EXPECT_EQ(store->waitingRecords(), 0u);
}

// The journal: every record is on disk before the database sees it, and the
// database's journal position, written with the rows, makes any replay store
// each record once.
class JournalFaults : public RecordFaults {
protected:
    std::unique_ptr<RecordStore> journalStore(bool drains, const std::string& folder = "journal",
                                              const std::string& journalId = "test-host") {
        settings.journalFolder = run.file(folder);
        settings.journalId = journalId;
        auto store = std::make_unique<RecordStore>(settings, [drains](std::unique_ptr<DatabaseJob> job) {
            if (drains) job->run();
            return true;
        });
        store->setRetryPolicy(2, 20ms);
        return store;
    }
    long long databasePosition(const std::string& journalId = "test-host") {
        DbConnection c;
        c.open(currentDsn, true);
        DbStream q(c, "SELECT position FROM tolvane_journal_position WHERE journal_id = '" + journalId + "'");
        long long position = -1;
        if (!q.eof()) q >> position;
        return position;
    }
    long long count(const std::string& query) {
        DbConnection c;
        c.open(currentDsn, true);
        DbStream q(c, query);
        long long n = 0;
        q >> n;
        return n;
    }
    // The database refuses the record of card7 at its INSERT with an error of
    // the site's own making (no data or constraint class).
    void raiseForCard7() {
        if (GetParam() == Backend::Postgres) {
            execute("CREATE FUNCTION raise_marked() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "IF NEW.card_no = 'card7' THEN RAISE EXCEPTION 'card % refused by the site', NEW.card_no; "
                    "END IF; RETURN NEW; END $$");
            execute("CREATE TRIGGER raise_marked BEFORE INSERT ON records FOR EACH ROW EXECUTE FUNCTION raise_marked()");
        } else {
            execute("CREATE TRIGGER raise_marked BEFORE INSERT ON records WHEN NEW.card_no = 'card7' "
                    "BEGIN SELECT RAISE(ABORT, 'card card7 refused by the site'); END");
        }
    }
    // Drains until the journal holds nothing the database lacks, at most `rounds` times.
    static void drainUntilEmpty(RecordStore& store, int rounds) {
        for (int i = 0; i < rounds && store.recordsAwaitingDatabase() > 0; ++i) store.drainJournal();
    }
    void saveAll(RecordStore& store, const std::vector<SwipeRecord>& records) {
        for (const SwipeRecord& r : records) ASSERT_TRUE(store.saveRecord(r));
    }
};

TEST_P(JournalFaults, EveryRecordIsStoredOnceEvenWhenTheJournalIsReadAgain) {
    std::vector<SwipeRecord> records = batch("card", 30);
    {
        auto store = journalStore(false);
        for (const SwipeRecord& r : records) ASSERT_TRUE(store->saveRecord(r));
        // A crash after the commit and before the trim leaves this journal behind.
        fs::copy(run.file("journal"), run.file("journal-copy"));
        store->drainJournal();
        EXPECT_EQ(stored(), once(records));
        EXPECT_EQ(databasePosition(), 30);
    }
    fs::remove_all(run.file("journal"));
    fs::rename(run.file("journal-copy"), run.file("journal"));
    fs::remove(run.file("journal/confirmed.txt"));
    auto store = journalStore(true);
    store->drainJournal();
    EXPECT_EQ(stored(), once(records)) << "read again, stored once";

    std::vector<SwipeRecord> more = batch("more", 45);
    for (const SwipeRecord& r : more) ASSERT_TRUE(store->saveRecord(r));
    store->flushNow();
    std::map<std::string, int> all = once(records);
    for (const auto& [card, n] : once(more)) all[card] = n;
    EXPECT_EQ(stored(), all);
    EXPECT_EQ(databasePosition(), 75);
    EXPECT_EQ(rejected(*store), "");
}

// The database's commits are lazy (SQLite's WAL without a sync per commit,
// PostgreSQL's asynchronous commit): a power failure of this host, or a crash
// of the database server while the service runs on, may undo the newest of
// them, records and position together. The journal keeps those records until
// a durable point, so they are stored again, once.
TEST_P(JournalFaults, LostLazyCommitsAreStoredAgainOnceAndNoRecordIsLost) {
    std::map<std::string, int> expected;
    for (const std::string failure : {"restart", "running"}) {
        SCOPED_TRACE(failure == "restart" ? "power failure of this host" : "the database server lost them");
        resetServiceRunning();
        const std::string folder = "journal-" + failure, id = "host-" + failure;
        const std::vector<SwipeRecord> first = batch(failure + "-first", 10), newer = batch(failure + "-newer", 20),
                                       later = batch(failure + "-later", 5);
        auto store = journalStore(false, folder, id);
        saveAll(*store, first);
        store->drainJournal();  // the first drain makes its commits durable at once
        saveAll(*store, newer);
        store->drainJournal();  // committed, the next durable point some seconds away
        for (const auto& records : {first, newer})
            for (const auto& [card, n] : once(records)) expected[card] = n;
        EXPECT_EQ(stored(), expected);
        EXPECT_EQ(databasePosition(id), 30);
        EXPECT_EQ(readFileBytes(run.file(folder + "/confirmed.txt")), "10\n") << "only the durable position";
        if (failure == "restart") {
            // The disk at the moment of the power failure: the journal as synced.
            fs::copy(run.file(folder), run.file(folder + "-copy"));
            store.reset();
        }
        // What the failure leaves of the database: the lazy commits undone.
        execute("DELETE FROM records WHERE card_no LIKE '" + failure + "-newer%'");
        execute("UPDATE tolvane_journal_position SET position = 10 WHERE journal_id = '" + id + "'");
        if (failure == "restart") {
            fs::remove_all(run.file(folder));
            fs::rename(run.file(folder + "-copy"), run.file(folder));
            store = journalStore(false, folder, id);
        }
        saveAll(*store, later);
        for (const auto& [card, n] : once(later)) expected[card] = n;
        store->drainJournal();
        EXPECT_EQ(stored(), expected) << "stored again, once";
        EXPECT_EQ(databasePosition(id), 35);

        // A stop makes everything durable and trims the journal.
        clearServiceRunning();
        store->drainJournal();
        EXPECT_EQ(readFileBytes(run.file(folder + "/confirmed.txt")), "35\n");
        EXPECT_EQ(store->journalBytes(), 0u);
    }
    if (GetParam() == Backend::Sqlite) {
        DbConnection c;
        c.open(currentDsn, true);
        DbStream mode(c, "PRAGMA journal_mode");
        std::string journalMode;
        mode >> journalMode;
        EXPECT_EQ(journalMode, "wal") << "switched on open; the file kept working";
    }
}

TEST_P(JournalFaults, AnOutageKeepsTheRecordsOnDiskUntilTheDatabaseAnswers) {
    const std::string good = currentDsn;
    currentDsn = GetParam() == Backend::Sqlite ? "Driver=SQLite3;Database=" + run.file("no/such/folder/x.db")
                                               : "Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=1;Database=none";
    ConnectionPool::instance().closePool(-1);
    auto store = journalStore(true);
    std::vector<SwipeRecord> records = batch("card", 25);
    for (const SwipeRecord& r : records) ASSERT_TRUE(store->saveRecord(r)) << "kept on disk meanwhile";
    store->flushNow();

    currentDsn = good;
    EXPECT_TRUE(stored().empty());
    EXPECT_NE(run.logText().find("错误：获取数据库连接失败！\n"), std::string::npos) << "a line of its own";
    ConnectionPool::instance().closePool(-1);
    store->drainJournal();
    EXPECT_EQ(stored(), once(records));
    EXPECT_EQ(rejected(*store), "") << "an outage rejects nothing";
}

TEST_P(JournalFaults, ARecordTheDatabaseRefusesGoesToTheRejectFileOnce) {
    refuseCard7AtCommit();
    auto store = journalStore(false);
    std::vector<SwipeRecord> records = batch("card", 21);
    for (const SwipeRecord& r : records) ASSERT_TRUE(store->saveRecord(r));
    store->drainJournal();
    store->drainJournal();  // nothing is left to write, nothing is rejected twice

    std::map<std::string, int> expected = once(records);
    expected.erase("card7");
    EXPECT_EQ(stored(), expected);
    const std::string reject = rejected(*store);
    EXPECT_EQ(std::count(reject.begin(), reject.end(), '\n'), 1) << reject;
    EXPECT_NE(reject.find("\tcard7\t"), std::string::npos) << reject;
    EXPECT_EQ(databasePosition(), 21);
}

// The health view's account of the records' database follows the store's
// writes, with the journal and without: failing with the database's words
// while the statement fails, ok with the write's time once one commits.
TEST_P(JournalFaults, TheDatabaseStatusFollowsTheWrites) {
    const DatabaseStatus& status = ConnectionPool::instance().status(settings.databaseIndex);
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "batches");
        execute("ALTER TABLE records RENAME TO records_away");
        auto store = journal ? journalStore(true, "journal-status") : inlineStore();
        std::vector<SwipeRecord> records = batch(journal ? "journaled" : "batched", 3);
        if (journal) {
            saveAll(*store, records);
            store->drainJournal();
        } else {
            store->writeBatch(records);
        }
        const DatabaseStatus::Snapshot failing = status.snapshot();
        EXPECT_EQ(failing.state, DatabaseStatus::State::Failing);
        ASSERT_TRUE(failing.lastError);
        EXPECT_NE(failing.lastError->message.find("records"), std::string::npos) << failing.lastError->message;

        execute("ALTER TABLE records_away RENAME TO records");
        if (journal) {
            store->drainJournal();
        } else {
            EXPECT_TRUE(store->replaySpool());
        }
        const DatabaseStatus::Snapshot ok = status.snapshot();
        EXPECT_EQ(ok.state, DatabaseStatus::State::Ok);
        EXPECT_GE(ok.lastSuccess, failing.lastError->time);
        EXPECT_EQ(stored().count(records.front().cardNo), 1u);
    }
}

TEST_P(JournalFaults, RecordsKeptTogetherAreStoredOrSetAsideTogether) {
    refuseCard7AtCommit();
    auto store = journalStore(false);
    for (const char* card : {"card1", "card7", "card9"})
        ASSERT_TRUE(store->saveRecords({record(card), record(std::string(card) + "-copy")}, 0, RecordOrigin::Uploaded));
    store->drainJournal();

    EXPECT_EQ(stored(), (std::map<std::string, int>{{"card1", 1}, {"card1-copy", 1}, {"card9", 1}, {"card9-copy", 1}}));
    const std::string reject = rejected(*store);
    EXPECT_EQ(std::count(reject.begin(), reject.end(), '\n'), 2) << reject;
    EXPECT_NE(reject.find("\tcard7-copy\t"), std::string::npos) << reject;
    EXPECT_EQ(databasePosition(), 3);
}

TEST_P(JournalFaults, AStoreStartedAgainSaysHowManyRecordsItTakesUp) {
    saveAll(*journalStore(false), batch("card", 25));
    auto store = journalStore(false);
    EXPECT_EQ(run.log().count("中有25条记录待写入数据库\n"), 1) << run.logText();
    store->drainJournal();
    EXPECT_EQ(stored(), once(batch("card", 25)));
}

TEST_P(JournalFaults, ARefusedRecordStaysInTheJournalUntilTheRejectFileHoldsIt) {
    struct Spoiled {
        const char* name;
        std::function<void(const std::string& rejectFile)> spoil;
    };
    const Spoiled cases[] = {
        {"the reject file cannot be opened", [](const std::string& file) { fs::create_directory(file); }},
        {"the disk is full", [](const std::string& file) { fs::create_symlink("/dev/full", file); }},
    };
    refuseCard7AtCommit();
    int round = 0;
    for (const Spoiled& c : cases) {
        SCOPED_TRACE(c.name);
        execute("DELETE FROM records");
        const std::string id = "host" + std::to_string(++round);
        auto store = journalStore(false, id, id);
        c.spoil(store->rejectFile());
        std::vector<SwipeRecord> records = batch("card", 21);
        saveAll(*store, records);
        store->drainJournal();

        EXPECT_EQ(stored(), once(batch("card", 6))) << "stored up to the refused record";
        EXPECT_EQ(databasePosition(id), 6);
        EXPECT_EQ(store->recordsAwaitingDatabase(), 15u);
        EXPECT_EQ(store->rejectedRecords(), 0u);
        EXPECT_NE(run.logText().find("rejected.txt"), std::string::npos) << "the failure names the file";

        fs::remove(store->rejectFile());
        store->drainJournal();
        std::map<std::string, int> expected = once(records);
        expected.erase("card7");
        EXPECT_EQ(stored(), expected);
        EXPECT_EQ(databasePosition(id), 21);
        EXPECT_EQ(store->rejectedRecords(), 1u);
        const std::string reject = rejected(*store);
        EXPECT_EQ(std::count(reject.begin(), reject.end(), '\n'), 1) << reject;
        EXPECT_NE(reject.find("\tcard7\t"), std::string::npos) << reject;
        fs::remove(store->rejectFile());
    }
}

TEST_P(JournalFaults, ARowRefusedWithAnUnlistedErrorIsSetAsideAndTheOthersStored) {
    raiseForCard7();
    auto store = journalStore(false);
    std::vector<SwipeRecord> records = batch("card", 21);
    saveAll(*store, records);
    drainUntilEmpty(*store, 10);

    std::map<std::string, int> expected = once(records);
    expected.erase("card7");
    EXPECT_EQ(stored(), expected) << run.logText();
    EXPECT_EQ(databasePosition(), 21);
    const std::string reject = rejected(*store);
    EXPECT_EQ(std::count(reject.begin(), reject.end(), '\n'), 1) << reject;
    EXPECT_NE(reject.find("\tcard7\t"), std::string::npos) << reject;
    EXPECT_NE(reject.find("card7 refused by the site"), std::string::npos) << reject;
    EXPECT_EQ(run.logText().find("数据库暂不可用"), std::string::npos) << "the database answered: no outage";
}

TEST_P(JournalFaults, TwoStoresGivenOneJournalIdNeverShareIt) {
    auto first = journalStore(false, "journal-a", "shared-id");
    auto second = journalStore(false, "journal-b", "shared-id");
    std::vector<SwipeRecord> a = batch("a", 30), b = batch("b", 20), more = batch("more", 5);
    saveAll(*first, a);
    first->drainJournal();
    saveAll(*second, b);
    second->drainJournal();

    EXPECT_EQ(stored(), once(a));
    EXPECT_EQ(second->recordsAwaitingDatabase(), 20u) << "kept in its journal while the id is taken";
    EXPECT_NE(run.logText().find("shared-id"), std::string::npos) << "the error names the id";
    saveAll(*first, more);
    first->drainJournal();
    EXPECT_EQ(first->recordsAwaitingDatabase(), 0u) << "the holder keeps storing";

    // The holder stops: its last drain gives the id up, and the other store takes it.
    clearServiceRunning();
    first->drainJournal();
    resetServiceRunning();
    second->drainJournal();
    std::map<std::string, int> all = once(a);
    for (const auto& [card, n] : once(b)) all[card] = n;
    for (const auto& [card, n] : once(more)) all[card] = n;
    EXPECT_EQ(stored(), all);
    EXPECT_EQ(second->recordsAwaitingDatabase(), 0u);
    EXPECT_EQ(rejected(*second), "");
}

// Faults only PostgreSQL's server can show: a backend ended by the server,
// a catalog race between hosts creating the same table.
class PostgresJournalFaults : public JournalFaults {
protected:
    // Ends the backends that sit idle inside a transaction and waits until
    // they are gone.
    void endIdleTransactions() {
        DbConnection c;
        c.open(currentDsn, true);
        std::vector<long long> pids;
        {
            DbStream q(c, "SELECT pid FROM pg_stat_activity WHERE state = 'idle in transaction' "
                          "AND pid <> pg_backend_pid()");
            while (!q.eof()) {
                long long pid = 0;
                q >> pid;
                pids.push_back(pid);
            }
        }
        ASSERT_EQ(pids.size(), 1u) << "the drain's connection";
        DbStream end(c, "SELECT pg_terminate_backend(" + std::to_string(pids.front()) + ")");
        while (count("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pids.front())) > 0)
            std::this_thread::sleep_for(5ms);
    }
};

TEST_P(PostgresJournalFaults, ABackendEndedRightBeforeCommitLosesNoRecord) {
    auto store = journalStore(false);
    std::vector<SwipeRecord> first = batch("first", 1), records = batch("card", 30);
    saveAll(*store, first);
    store->drainJournal();  // the tables are there and the connection is open
    bool ended = false;
    store->setBeforeJournalCommit([&] {
        if (!std::exchange(ended, true)) endIdleTransactions();
    });
    saveAll(*store, records);
    store->drainJournal();
    drainUntilEmpty(*store, 3);

    ASSERT_TRUE(ended);
    std::map<std::string, int> expected = once(records);
    expected["first1"] = 1;
    EXPECT_EQ(stored(), expected) << run.logText();
    EXPECT_EQ(databasePosition(), 31);
    EXPECT_EQ(rejected(*store), "");
}

TEST_P(PostgresJournalFaults, ATableAnotherHostCreatesMeanwhileIsNoRefusal) {
    DbConnection otherHost;
    otherHost.open(currentDsn, false);
    {
        DbStream create(otherHost, "CREATE TABLE IF NOT EXISTS tolvane_journal_position "
                                   "(journal_id VARCHAR(200) PRIMARY KEY, position BIGINT NOT NULL)");
    }
    auto store = journalStore(false);
    saveAll(*store, batch("card", 1));
    std::thread drain([&] { store->drainJournal(); });
    // The store's CREATE waits for the other host's transaction, then collides with it.
    while (count("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") == 0)
        std::this_thread::sleep_for(5ms);
    otherHost.commit();
    drain.join();
    drainUntilEmpty(*store, 3);

    EXPECT_EQ(stored(), once(batch("card", 1))) << run.logText();
    EXPECT_EQ(databasePosition(), 1);
    EXPECT_EQ(rejected(*store), "");
}

INSTANTIATE_TEST_SUITE_P(Backends, PostgresJournalFaults, ::testing::Values(Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, RecordFaults, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, JournalFaults, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, ServerHangs, ::testing::Values(Backend::Sqlite),
                         [](const auto& info) { return backendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, StoreFault, ::testing::Values(Backend::Sqlite),
                         [](const auto& info) { return backendName(info.param); });

}  // namespace
