// What the insert statement binds, in which order and with which types.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/service/store/record_store_fixture.h"
#include "utility/db/connection_pool.h"
#include "utility/db/db_connection.h"

using namespace tolvane::store;
using namespace tolvane::workers;

namespace {

using RecordInsert = RecordStoreTest;

// With application 3 and `timeAsText` off, the nine placeholders are bound in statement order and
// the receive time is bound as a timestamp rather than text.
TEST_F(RecordInsert, ApplicationThreeBindOrderAndTimestampTime) {
    const std::string dsn = "Driver=SQLite3;Database=" + run.file("app3.db");
    {
        DbConnection c;
        c.open(dsn, true);
        DbStream(c, "CREATE TABLE r3 (t TIMESTAMP, name TEXT, gender TEXT, nation TEXT, address TEXT, card TEXT, "
                    "chip1 TEXT, chip2 TEXT, photo BLOB)");
    }
    // The connection string lambda captures nothing, so it reaches this run's DSN through a static
    // that is set on every run.
    static std::string poolDsn;
    poolDsn = dsn;
    ConnectionPool::instance().setConnectionStringSource([](int) { return poolDsn; });
    settings.appId = 3;
    settings.timeAsText = false;
    settings.insertSql = "INSERT INTO r3 VALUES (:t<timestamp>, :a<char[64]>, :b<char[8]>, :c<char[32]>, :d<char[256]>, "
                         ":e<char[32]>, :f<char[32]>, :g<char[32]>, :p<raw_long>)";
    // The job callback accepts and drops every job, so only `writeBatch`'s own direct insert
    // reaches the table.
    RecordStore s(settings, [](std::unique_ptr<DatabaseJob>) { return true; });
    SwipeRecord r = record("110101199003071234");
    r.stampReceiveTime(std::time_t(1765500000));
    r.name = "N";
    r.gender = "男";
    r.ethnicGroup = "汉";
    r.address = "A";
    r.report.chipSerial = "deadbeef";
    std::vector<SwipeRecord> batch{r};
    s.writeBatch(batch);

    DbConnection c;
    c.open(dsn, true);
    DbStream q(c, "SELECT t, name, gender, nation, address, card, chip1, chip2 FROM r3");
    std::vector<std::string> row(8);
    ASSERT_FALSE(q.eof());
    for (std::string& value : row) q >> value;
    // Only the first 19 characters are compared, so anything the database appends after the
    // seconds is ignored.
    EXPECT_EQ(row[0].substr(0, 19), r.recvTimeText) << "the receive time as a date-time value";
    EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.end()),
              (std::vector<std::string>{"N", "男", "汉族", "A", "110101199003071234", "deadbeef", "deadbeef"}));
    // Closing the pool and clearing the source keeps later tests from reaching this database
    // through shared pool state.
    ConnectionPool::instance().closePool(-1);
    ConnectionPool::instance().setConnectionStringSource(nullptr);
}

}  // namespace
