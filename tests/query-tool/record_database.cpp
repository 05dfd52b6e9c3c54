/*
 * Sets up a fresh SQLite database and a settings file in the run folder, and points the
 * process-wide connection pool at that database. The DSN is kept in a file-level variable, so the
 * most recently constructed RecordDatabase decides which database the pool, store and storedCount
 * all use. store inserts records with the insert statement read from the settings, the same one
 * the service uses, and storedCount counts the rows in records. Destruction closes the pool and
 * removes the connection source again.
 */
#include "tests/query-tool/record_database.h"

#include "service/store/database_setup.h"
#include "service/store/record_insert.h"
#include "tests/support/database_backends.h"
#include "utility/config/config_access.h"
#include "utility/db/connection_pool.h"

using namespace tolvane::store;

namespace {

std::string currentDsn;
// The index is ignored: every pool index gets the same DSN.
std::string testDsn(int) { return currentDsn; }

}  // namespace

RecordDatabase::RecordDatabase() {
    // Order matters: the DSN is needed to write the settings, and initDatabases reads those
    // settings through the pool's source.
    currentDsn = freshDatabase(Backend::Sqlite, *this);
    writeShippedConfig(Backend::Sqlite, SOURCE_DIR, currentDsn, configPath());
    ConnectionPool::instance().setConnectionStringSource(testDsn);
    initDatabases(0, configPath());
}

RecordDatabase::~RecordDatabase() {
    // Pooled connections are closed before the source is cleared, so no later test reaches this
    // database through the pool.
    ConnectionPool::instance().closePool(-1);
    ConnectionPool::instance().setConnectionStringSource(nullptr);
}

void RecordDatabase::store(const std::vector<SwipeRecord>& records) {
    RecordStoreSettings settings;
    settings.insertSql = readString("db", "sqlstr", "", 10240, configPath());
    DbConnection connection;
    connection.open(currentDsn, true);
    DbStream insert(connection, settings.insertSql);
    // One prepared statement is reused for every record.
    for (const SwipeRecord& r : records) insertRecord(insert, r, settings);
}

int RecordDatabase::storedCount() {
    DbConnection connection;
    connection.open(currentDsn, true);
    DbStream count(connection, "SELECT COUNT(*) FROM records");
    // Stays -1 if the count could not be read.
    int n = -1;
    count >> n;
    return n;
}

// Fills every field so queries, details and exports see non-empty values; only time, number and
// name vary between calls.
SwipeRecord swipe(const std::string& time, const std::string& number, const std::string& name) {
    SwipeRecord r = SwipeRecord::blank();
    r.report.logTime = time;  // what the service stores as the swipe time
    r.recvTimeText = time;   // what the query reads back
    r.name = name;
    r.gender = "男";
    r.ethnicGroup = "汉";
    r.birthDate = "1990-01-01";
    r.address = "北京市东城区某街1号";
    r.cardNo = number;
    r.authority = "北京市公安局";
    r.validFrom = "20200101";
    r.validTo = "长期";
    r.info = "东门进-127.0.0.1:5000";
    r.resultText = "通过;";
    r.openKind = "1";
    r.report.ctrlResult = "0";
    r.report.direction = "";
    r.report.reader = "1";
    r.report.door = "1";
    r.report.listCategory = "访客";
    r.report.listContact = "李四";
    r.extraText = "备注";
    return r;
}
