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

#include "service/store/database_setup.h"
#include "tests/support/database_backends.h"
#include "tests/support/run_folder.h"
#include "tests/support/silent_server.h"
#include "utility/config/config_access.h"
#include "utility/db/connection_pool.h"
#include "utility/db/db_connection.h"
#include "utility/process/running_flag.h"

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
    std::unique_ptr<RecordStore> journalStore(bool drains) {
        settings.journalFolder = run.file("journal");
        settings.journalId = "test-host";
        auto store = std::make_unique<RecordStore>(settings, [drains](std::unique_ptr<DatabaseJob> job) {
            if (drains) job->run();
            return true;
        });
        store->setRetryPolicy(2, 20ms);
        return store;
    }
    long long databasePosition() {
        DbConnection c;
        c.open(currentDsn, true);
        DbStream q(c, "SELECT position FROM tolvane_journal_position WHERE journal_id = 'test-host'");
        long long position = -1;
        if (!q.eof()) q >> position;
        return position;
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

INSTANTIATE_TEST_SUITE_P(Backends, RecordFaults, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, JournalFaults, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, ServerHangs, ::testing::Values(Backend::Sqlite),
                         [](const auto& info) { return backendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, StoreFault, ::testing::Values(Backend::Sqlite),
                         [](const auto& info) { return backendName(info.param); });

}  // namespace
