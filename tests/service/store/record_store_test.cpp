// The record store against the real drivers, with the shipped statements.

#include "service/store/record_store.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "utility/process/running_flag.h"
#include "service/store/database_setup.h"
#include "service/store/record_insert.h"
#include "service/store/record_loader.h"
#include "tests/support/database_backends.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/run_folder.h"
#include "utility/config/config_access.h"
#include "utility/db/connection_pool.h"
#include "utility/db/db_connection.h"
#include "utility/log/run_log.h"

using namespace tolvane::store;
using namespace tolvane::workers;

namespace {

namespace fs = std::filesystem;

// Each test points currentDsn at its own fresh database, and testDsn ignores its argument, so
// every connection the pool opens reaches that database.
std::string currentDsn;
std::string testDsn(int) { return currentDsn; }

// The tests run the statements the service ships: the plain config for SQLite, and the PostgreSQL
// config otherwise.
std::string shippedConfig(Backend backend) {
    return std::string(SOURCE_DIR) + (backend == Backend::Sqlite ? "/config/config.ini" : "/config/config-postgresql.ini");
}

// Every text column is filled, with non-ASCII text in several of them, so a round trip shows any
// column that is lost or swapped. The second is zero-padded into the log time, so 5 gives
// "09:00:05".
SwipeRecord sampleRecord(const std::string& card, int second) {
    SwipeRecord r = SwipeRecord::blank();
    r.report.logTime = "2026-12-12 09:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second);
    r.name = "张三";
    r.gender = "男";
    r.ethnicGroup = "汉";
    r.birthDate = "1990-03-07";
    r.address = "北京市东城区某街1号";
    r.cardNo = card;
    r.authority = "北京市公安局";
    r.validFrom = "20200101";
    r.validTo = "长期";
    r.info = "东门-127.0.0.1:5000";
    r.resultText = "通过;";
    r.openKind = "1";
    r.report.ctrlResult = "0";
    r.report.direction = "1";
    r.report.reader = "2";
    r.report.door = "3";
    r.report.listCategory = "memo15";
    r.report.listContact = "memo9";
    r.extraText = "x-y";
    return r;
}

// kRecords also sets the statement count that ABatchIsAFewStatements expects.
constexpr int kRecords = 120;

// Records that differ in every bound text, some with a photo.
std::vector<SwipeRecord> variedRecords() {
    fs::create_directories("img");
    std::vector<SwipeRecord> records;
    for (int i = 0; i < kRecords; ++i) {
        SwipeRecord r = SwipeRecord::blank();
        const std::string n = std::to_string(i);
        // i % 50 keeps the minute between 10 and 59, so it always has two digits and the time
        // stays well formed.
        r.report.logTime = "2026-12-13 10:" + std::to_string(10 + i % 50) + ":00";
        r.cardNo = "card" + n;
        r.name = i % 3 ? "张三" + n : "";
        r.gender = i % 2 ? "男" : "女";
        r.ethnicGroup = "汉";
        r.birthDate = "1990010" + std::to_string(i % 10);
        // The address holds both a single and a double quote, which only survives if the values
        // are bound and not pasted into the SQL.
        r.address = "北京市'东城区\"" + n;
        r.authority = "公安局" + n;
        r.validFrom = "20200101";
        r.validTo = i % 7 ? "20300101" : "长期";
        r.info = "东门-192.168.1.20:" + n;
        r.resultText = "通过;" + n;
        r.openKind = std::to_string(i % 4);
        r.report.ctrlResult = "0";
        r.report.direction = std::to_string(i % 2);
        r.report.reader = "r" + n;
        r.report.door = std::to_string(i % 5);
        r.report.listCategory = "c" + n;
        r.report.listContact = "k" + n;
        // The extra text ranges from empty (i = 0) to 39 characters.
        r.extraText = std::string(static_cast<std::size_t>(i % 40), 'x');
        // Every tenth record gets a patterned photo of 3000 + i bytes that includes zero bytes (k
        // = 0, i = 0 gives 0). Record 10's 3010 bytes are checked later in column 20.
        if (i % 10 == 0) {
            std::string photo(static_cast<std::size_t>(3000 + i), '\0');
            for (std::size_t k = 0; k < photo.size(); ++k) photo[k] = static_cast<char>(k * 7 + static_cast<std::size_t>(i));
            std::ofstream("./img/" + r.cardNo + ".wlt", std::ios::binary) << photo;
        }
        records.push_back(r);
    }
    return records;
}

class Store : public ::testing::TestWithParam<Backend> {
protected:
    // The order matters: the database must exist and the pool must point at it before the copied
    // shipped config, rewritten with this database's connection string, is handed to
    // initDatabases. The insert and load statements are then read from that same config.
    void SetUp() override {
        resetServiceRunning();
        currentDsn = freshDatabase(GetParam(), run);
        ConnectionPool::instance().setConnectionStringSource(testDsn);

        // the shipped configuration with this test's database
        const std::string config = run.file("config.ini");
        fs::copy_file(shippedConfig(GetParam()), config);
        writeString("db", "dbstr", currentDsn, config);
        initDatabases(0, config);
        settings.insertSql = readString("db", "sqlstr", "", 10240, config);
        loadSql = readString("db", "loadstr", "", 10240, config);
        settings.bufferSize = 20;
    }
    // The steps of SetUp are undone in reverse, so the next test's fresh database is not reached
    // through a leftover pool source.
    void TearDown() override {
        ConnectionPool::instance().closePool(-1);
        ConnectionPool::instance().setConnectionStringSource(nullptr);
        resetServiceRunning();
    }
    // A store whose database jobs run at once on the calling thread.
    std::unique_ptr<RecordStore> inlineStore() {
        // The handover runs each job before it returns and reports it as taken, so a record is
        // already in the database when saveRecord returns.
        return std::make_unique<RecordStore>(settings, [](std::unique_ptr<DatabaseJob> job) {
            job->run();
            return true;
        });
    }
    std::vector<SwipeRecord> loadAll() {
        // The time window covers every test timestamp and both filters are empty, so every stored
        // row comes back.
        return loadRecordsWith(loadSql, "2000-01-01 00:00:00", "2099-12-31 23:59:59", "", "");
    }
    // The statement runs when the DbStream is built, and no result is read.
    void execute(const std::string& sql) {
        DbConnection c;
        c.open(currentDsn, true);
        DbStream statement(c, sql);
    }
    // Every stored column but the generated ones, row by row in insert order.
    std::vector<std::vector<std::string>> storedRows() {
        DbConnection c;
        c.open(currentDsn, true);
        DbStream q(c, "SELECT swipe_time, name, gender, ethnic, birth_date, address, card_no, authority, valid_from, "
                      "valid_to, info, result_text, open_kind, ctrl_result, direction, reader, door, list_memo15, "
                      "list_memo9, extra_text, photo FROM records ORDER BY id");
        std::vector<std::vector<std::string>> rows;
        while (!q.eof()) {
            std::vector<std::string> row(20);
            for (std::string& value : row) q >> value;
            DbLongRaw photo;
            q >> photo;
            row.push_back(photo.bytes);
            rows.push_back(row);
        }
        return rows;
    }
    // The records stored by a journal drain, as the service stores them.
    void storeThroughJournal(const std::vector<SwipeRecord>& records) {
        settings.journalFolder = run.file("journal");
        settings.journalId = "test-host";
        RecordStore store(settings, [](std::unique_ptr<DatabaseJob>) { return true; });
        for (const SwipeRecord& r : records) ASSERT_TRUE(store.saveRecord(r));
        store.drainJournal();
        ASSERT_EQ(store.recordsAwaitingDatabase(), 0u);
    }
    RunFolder run;
    RecordStoreSettings settings;
    std::string loadSql;
};

// An existing JPEG of 102400 patterned bytes is stored as it is. Loading writes it back to tmp/
// and writes the identity text to xml/, both named by card number.
TEST_P(Store, SavedRecordComesBackWhole) {
    fs::create_directory("img");
    std::string photo(102400, '\0');
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 13 + 1);
    writeFileBytes("img/110101199003071234.jpg", photo);  // an existing JPEG is used as it is

    auto store = inlineStore();
    SwipeRecord saved = sampleRecord("110101199003071234", 5);
    store->saveRecord(saved);

    std::vector<SwipeRecord> loaded = loadAll();
    ASSERT_EQ(loaded.size(), 1u) << run.logText();
    const SwipeRecord& r = loaded[0];
    EXPECT_EQ(r.recvTimeText, saved.report.logTime);
    for (auto [got, want] : std::vector<std::pair<std::string, std::string>>{
             {r.name, saved.name}, {r.gender, saved.gender}, {r.ethnicGroup, saved.ethnicGroup},
             {r.birthDate, saved.birthDate}, {r.address, saved.address}, {r.cardNo, saved.cardNo},
             {r.authority, saved.authority}, {r.validFrom, saved.validFrom}, {r.validTo, saved.validTo},
             {r.info, saved.info}, {r.resultText, saved.resultText}, {r.openKind, saved.openKind},
             {r.report.ctrlResult, saved.report.ctrlResult}, {r.report.direction, saved.report.direction},
             {r.report.reader, saved.report.reader}, {r.report.door, saved.report.door},
             {r.extraText, saved.extraText}, {r.report.listCategory, saved.report.listCategory},
             {r.report.listContact, saved.report.listContact}})
        EXPECT_EQ(got, want);
    EXPECT_TRUE(readFileBytes("tmp/110101199003071234.jpg") == photo) << "the photo comes back byte for byte";
    EXPECT_TRUE(readFileBytes("xml/110101199003071234.txt").size() > 0) << "identity text file";

    // The name filter keeps only matching rows: 李四 matches none and 张三 matches the one saved
    // record.
    EXPECT_EQ(loadRecordsWith(loadSql, "2000-01-01 00:00:00", "2099-01-01 00:00:00", "李四", "").size(), 0u);
    EXPECT_EQ(loadRecordsWith(loadSql, "2000-01-01 00:00:00", "2099-01-01 00:00:00", "张三", "").size(), 1u);
}

// Rows written through the journal in batches must match, column by column and photo included, the
// rows written by insertRecord one record at a time in a single committed transaction.
TEST_P(Store, ABatchStoresTheRowsOneInsertPerRecordStores) {
    // With parsing and conversion off, each .wlt file is stored byte for byte, so record 10's
    // photo is exactly 3010 bytes.
    settings.parseImage = false;
    settings.convertImage = false;
    const std::vector<SwipeRecord> records = variedRecords();
    storeThroughJournal(records);
    const auto batched = storedRows();
    ASSERT_EQ(batched.size(), records.size());

    execute("DELETE FROM records");
    {
        DbConnection c;
        c.open(currentDsn, false);
        DbStream insert(c, settings.insertSql);
        for (const SwipeRecord& r : records) insertRecord(insert, r, settings);
        c.commit();
    }
    const auto oneByOne = storedRows();
    ASSERT_EQ(oneByOne.size(), batched.size());
    for (std::size_t i = 0; i < batched.size(); ++i) EXPECT_EQ(batched[i], oneByOne[i]) << "row " << i;
    EXPECT_EQ(batched[10][20].size(), 3010u) << "the photo went with its record";
}

// Needs a server to stop: PostgreSQL only.
using StoreOnServer = Store;

// Record 1001 is stored while the server runs. Records 1002 to 1004, saved and flushed during the
// outage, land in the spool. A new store replays the spool in order and then saves 1005, so the
// five cards come back in sequence, once each, and the spool is left empty.
TEST_P(StoreOnServer, OutageIsRiddenOutAndEveryRecordLandsOnce) {
    PostgresCluster& server = PostgresCluster::shared();
    auto store = inlineStore();
    store->setRetryPolicy(2, std::chrono::milliseconds(10));
    store->saveRecord(sampleRecord("1001", 1));
    server.stop();
    for (int i = 2; i <= 4; ++i) {
        store->saveRecord(sampleRecord(std::to_string(1000 + i), i));
        store->flushNow();
    }
    EXPECT_FALSE(store->spool().empty()) << "unsaved records wait in the spool";
    server.start();

    // a new store, as after a restart, replays the spool in order
    store.reset();
    auto restarted = inlineStore();
    EXPECT_TRUE(restarted->replaySpool());
    restarted->saveRecord(sampleRecord("1005", 5));
    std::vector<SwipeRecord> loaded = loadAll();
    ASSERT_EQ(loaded.size(), 5u) << run.logText();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(loaded[static_cast<std::size_t>(i)].cardNo, std::to_string(1001 + i));
    EXPECT_TRUE(restarted->spool().empty());
}

// The unique index on card_no makes the second "A" fail. The other three records are still
// written, and the refused one goes to the reject file as a tab-separated line, not to the spool.
TEST_P(Store, RefusedRecordGoesToTheRejectFileAndTheRestIsWritten) {
    auto store = inlineStore();
    {
        DbConnection connection;
        connection.open(currentDsn, true);
        DbStream guard(connection, "CREATE UNIQUE INDEX records_unique_card ON records(card_no)");
    }
    std::vector<SwipeRecord> batch = {sampleRecord("A", 1), sampleRecord("B", 2), sampleRecord("A", 3),
                                      sampleRecord("C", 4)};
    store->writeBatch(batch);
    std::vector<SwipeRecord> loaded = loadAll();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[2].cardNo, "C");
    std::string rejected = readFileBytes(store->rejectFile());
    EXPECT_NE(rejected.find("\tA\t"), std::string::npos);
    EXPECT_TRUE(store->spool().empty());
}

// PostgreSQL counts statements (SQLite has no statement triggers); a
// statement per record cost the driver and the server a parse, a plan and a
// round trip each.
TEST_P(StoreOnServer, ABatchIsAFewStatements) {
    // An AFTER INSERT trigger that fires once per statement adds a row to statements each time, so
    // counting those rows counts insert statements.
    execute("CREATE TABLE statements (n INTEGER)");
    execute("CREATE FUNCTION count_statement() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "INSERT INTO statements VALUES (1); RETURN NULL; END $$");
    execute("CREATE TRIGGER count_statement AFTER INSERT ON records FOR EACH STATEMENT "
            "EXECUTE FUNCTION count_statement()");
    storeThroughJournal(variedRecords());

    DbConnection c;
    c.open(currentDsn, true);
    DbStream q(c, "SELECT COUNT(*) FROM statements");
    long long statements = 0;
    q >> statements;
    // Each record binds 21 parameters, so one statement holds as many rows as kMaxParameters / 21
    // allows, and 120 records need the ceiling of 120 divided by that.
    const std::size_t rowsPerStatement = DbStream::kMaxParameters / 21;
    EXPECT_EQ(statements, static_cast<long long>((kRecords + rowsPerStatement - 1) / rowsPerStatement));
}

// Store runs on both backends and StoreOnServer only on PostgreSQL, since it stops and starts the
// server. backendName names each instance.
INSTANTIATE_TEST_SUITE_P(Backends, Store, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, StoreOnServer, ::testing::Values(Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });

}  // namespace
