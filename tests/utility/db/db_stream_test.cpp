/*
 * Tests the SQL layer. prepareSql turns :name<type> placeholders into ODBC question marks.
 * repeatValuesRow widens an INSERT's VALUES list for batches. exceptionReport formats an error.
 * DbStream binds values with << and reads columns with >>. DbStreamOn runs the stream tests on
 * SQLite and PostgreSQL, each on a fresh database with a text, bigint, timestamp and binary table
 * committed before the test body.
 */
#include "utility/db/db_connection.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

#include "tests/support/database_backends.h"

namespace {

TEST(SqlPlaceholders, RewrittenToQuestionMarksInOrder) {
    PreparedSql p = prepareSql(
        "INSERT INTO t VALUES(:a<char[32]>, :n<int>, ':x<int>', :a<char[32]>, x::text, :p<raw_long>, :t<timestamp>)");
    // Text inside quotes and the x::text cast are left alone.
    EXPECT_EQ(p.odbcText, "INSERT INTO t VALUES(?, ?, ':x<int>', ?, x::text, ?, ?)");
    // A repeated name reuses its input, so there are four inputs for five marks and positions maps
    // each mark to its input: {0,1,0,2,3}.
    ASSERT_EQ(p.inputs.size(), 4u);
    EXPECT_EQ(p.inputs[0].name, "a");
    EXPECT_EQ(p.inputs[0].size, 32u);
    EXPECT_EQ(p.inputs[1].type, SqlType::Int);
    EXPECT_EQ(p.inputs[2].type, SqlType::LongRaw);
    EXPECT_EQ(p.inputs[3].type, SqlType::Timestamp);
    EXPECT_EQ(p.positions, (std::vector<std::size_t>{0, 1, 0, 2, 3}));

    struct Case {
        const char* type;
        SqlType expected;
    } types[] = {{"unsigned", SqlType::Unsigned}, {"short", SqlType::Short}, {"long", SqlType::Long},
                 {"bigint", SqlType::BigInt},     {"double", SqlType::Double}, {"blob", SqlType::LongRaw},
                 {"clob", SqlType::LongText},     {"varchar_long", SqlType::LongText}};
    for (const Case& c : types)
        EXPECT_EQ(prepareSql(std::string("select :v<") + c.type + ">").inputs.at(0).type, c.expected) << c.type;
    // An unknown type throws; a name with no <type> is not a placeholder at all.
    EXPECT_THROW(prepareSql("select :v<float>"), std::invalid_argument);
    EXPECT_TRUE(prepareSql("select a from t where b = :plain").inputs.empty());
}

TEST(SqlValuesRow, OnlyALastValuesListWithEveryPlaceholderIsRepeated) {
    struct Case {
        const char* sql;
        const char* twoRows;  // nullptr: not repeatable
    } cases[] = {
        {"INSERT INTO t (a, b) VALUES (:a<int>, :b<char[8]>)", "INSERT INTO t (a, b) VALUES (?, ?), (?, ?)"},
        {"insert into t values(lower(:a<char[8]>), 'x?', :a<char[8]>) ;", "insert into t values(lower(?), 'x?', ?), (lower(?), 'x?', ?) ;"},
        {"INSERT INTO t SELECT :a<int> FROM u", nullptr},
        {"INSERT INTO t VALUES (:a<int>) RETURNING id", nullptr},
        {"INSERT INTO t VALUES (:a<int>), (:b<int>)", nullptr},
        {"INSERT INTO t VALUES (1)", nullptr},
        {"WITH s AS (SELECT :a<int> AS v) INSERT INTO t VALUES (:b<int>)", nullptr},
        {"INSERT INTO t (c) SELECT x FROM (VALUES (:a<int>)) AS v(x)", nullptr},
        {"INSERT INTO \"values\" VALUES (:a<int>)", "INSERT INTO \"values\" VALUES (?), (?)"},
        {"INSERT INTO t_values VALUES (:a<int>)", "INSERT INTO t_values VALUES (?), (?)"},
    };
    // A list is only repeated when it is the statement's last VALUES list holding every
    // placeholder. SELECT, RETURNING, a second list, a CTE or a VALUES subquery give none. A
    // quoted "values" or t_values is not mistaken for the keyword, and 'x?' stays literal.
    for (const Case& c : cases) {
        const std::optional<PreparedSql> two = repeatValuesRow(prepareSql(c.sql), 2);
        if (!c.twoRows) {
            EXPECT_FALSE(two) << c.sql;
            continue;
        }
        ASSERT_TRUE(two) << c.sql;
        EXPECT_EQ(two->odbcText, c.twoRows);
    }
    // A name used twice is one value per row.
    const auto two = repeatValuesRow(prepareSql("INSERT INTO t VALUES (:a<int>, :b<int>, :a<int>)"), 2);
    ASSERT_TRUE(two);
    // Row two gets fresh inputs 2 and 3, and its second :a points back to input 2.
    EXPECT_EQ(two->inputs.size(), 4u);
    EXPECT_EQ(two->positions, (std::vector<std::size_t>{0, 1, 0, 2, 3, 2}));
}

TEST(DbErrorReport, HasTheFourLines) {
    DbError error("no such table: t", "select * from t", ":a<int>");
    EXPECT_EQ(exceptionReport("store.cpp", 42, error),
              "Exception Handled at store.cpp:42\nMESSAGE: no such table: t\nSQLTEXT: select * from t\nVARINFO: :a<int>\n");
}

class DbStreamOn : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        dsn = freshDatabase(GetParam(), dir);
        connection.open(dsn, false);
        const std::string blob = GetParam() == Backend::Sqlite ? "BLOB" : "BYTEA";
        DbStream create(connection, "CREATE TABLE t (name VARCHAR(64), n BIGINT, at TIMESTAMP, photo " + blob + ")");
        connection.commit();
    }
    TempDir dir;
    std::string dsn;
    DbConnection connection;
};

TEST_P(DbStreamOn, ValuesRoundTripIncludingGbkTextAndLongRaw) {
    std::string photo(102400, '\0');
    // Because 31 is odd, the byte pattern takes every value from 0 to 255, zeros included, across
    // 100 KiB.
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 31 + 7);
    {
        DbStream insert(connection, "INSERT INTO t VALUES(:name<char[64]>, :n<bigint>, :at<timestamp>, :p<raw_long>)");
        // 4294967296 is 2^32, too large for 32 bits.
        insert << std::string("张三") << 4294967296LL << DbTimestamp{2026, 12, 12, 9, 8, 7} << DbLongRaw{photo};
        // An empty string and an empty binary value must read back empty.
        insert << std::string("") << 7 << DbTimestamp{2000, 1, 2, 3, 4, 5} << DbLongRaw{};
    }
    connection.commit();

    // The filter keeps both rows, and descending order puts 2^32 first.
    DbStream query(connection, "SELECT name, n, photo FROM t WHERE n > :min<int> ORDER BY n DESC");
    query << 0;
    std::string name;
    long long n = 0;
    DbLongRaw read;
    ASSERT_FALSE(query.eof());
    query >> name >> n >> read;
    EXPECT_EQ(name, "张三");
    EXPECT_EQ(n, 4294967296LL);
    EXPECT_EQ(read.bytes.size(), photo.size());
    EXPECT_TRUE(read.bytes == photo);
    ASSERT_FALSE(query.eof());
    query >> name >> n >> read;
    EXPECT_EQ(name, "");
    EXPECT_EQ(n, 7);
    EXPECT_EQ(read.bytes, "");
    EXPECT_TRUE(query.eof());
    // Reading past the last row throws.
    EXPECT_THROW(query >> name, DbError);
}

TEST_P(DbStreamOn, RollbackHidesAndCommitShowsWrites) {
    DbConnection other;
    other.open(dsn, true);
    auto count = [&] {
        DbStream q(other, "SELECT COUNT(*) FROM t");
        long long n = -1;
        q >> n;
        return n;
    };
    { DbStream insert(connection, "INSERT INTO t (name) VALUES(:a<char[8]>)"); insert << "x"; }
    connection.rollback();
    EXPECT_EQ(count(), 0);
    { DbStream insert(connection, "INSERT INTO t (name) VALUES(:a<char[8]>)"); insert << "y"; }
    connection.commit();
    EXPECT_EQ(count(), 1);
}

TEST_P(DbStreamOn, ErrorsCarryMessageAndStatement) {
    try {
        DbStream bad(connection, "SELECT nope FROM missing_table");
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_FALSE(e.message.empty());
        EXPECT_EQ(e.sqlText, "SELECT nope FROM missing_table");
    }
    connection.rollback();
}

// A watchdog's cancel stops a statement the database is busy with, and the
// connection refuses the statements after it until it is opened again.
TEST_P(DbStreamOn, ACancelStopsTheRunningStatementAndTheOnesAfterIt) {
    std::atomic<bool> started{false};
    std::thread watchdog([&] {
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the statement, most likely
        connection.cancel();
    });
    started = true;
    EXPECT_THROW(DbStream(connection, "SELECT 1 WHERE " + slowCondition(GetParam())), DbError);
    watchdog.join();
    try {
        DbStream(connection, "SELECT 1");
        FAIL() << "ran after the cancel";
    } catch (const DbError& e) {
        // After the cancel, later statements fail with HY008 until clearCancel or a fresh open.
        EXPECT_EQ(e.sqlState, "HY008");
    }
    // The next query's time limit begins: a cancel meant for the one before is forgotten.
    connection.clearCancel();
    DbStream again(connection, "SELECT 1");
    long long n = 0;
    again >> n;
    EXPECT_EQ(n, 1);
    connection.open(dsn, false);
    DbStream one(connection, "SELECT 1");
    one >> n;
    EXPECT_EQ(n, 1);
}

TEST(DbConnectionOpen, RefusedLogonIsAnError) {
    DbConnection connection;
    try {
        // Port 1 refuses the connection, which must count as an outage and leave the connection
        // closed.
        connection.open("Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=1;Database=x;Uid=u;Pwd=p", true);
        FAIL() << "connected";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.outage()) << e.sqlState << " " << e.message;
    }
    EXPECT_FALSE(connection.isOpen());
}

// Non-empty only for multiples of 50, with length n+1: n=0 gives 1 byte and n=50 gives 51.
std::string photoOf(long long n) { return n % 50 ? std::string() : std::string(static_cast<std::size_t>(n) + 1, 'p'); }

TEST_P(DbStreamOn, ManyRowsEveryRowKeepsItsValuesAcrossFullAndShortRuns) {
    const std::string sql = "INSERT INTO t VALUES (:name<char[64]>, :n<bigint>, :at<timestamp>, :p<raw_long>)";
    // Two full runs and a short one.
    const long long rows = static_cast<long long>(DbStream::kMaxParameters / 4 * 2 + 7);
    {
        DbStream insert(connection, sql, DbStream::ManyRows{});
        for (long long n = 0; n < rows; ++n)
            insert << "名" + std::to_string(n) << n << DbTimestamp{2026, 12, 13, 1, static_cast<int>(n % 60), 5}
                   << DbLongRaw{photoOf(n)};
        // flush sends the final short run.
        insert.flush();
    }
    connection.commit();

    DbStream query(connection, "SELECT name, n, at, photo FROM t ORDER BY n");
    for (long long n = 0; n < rows; ++n) {
        ASSERT_FALSE(query.eof()) << n;
        std::string name, at;
        long long stored = -1;
        DbLongRaw photo;
        query >> name >> stored >> at >> photo;
        EXPECT_EQ(name, "名" + std::to_string(n));
        EXPECT_EQ(stored, n);
        char minute[3];
        std::snprintf(minute, sizeof minute, "%02d", static_cast<int>(n % 60));
        // The timestamp reads back as text; only its first 19 characters are compared.
        EXPECT_EQ(at.substr(0, 19), std::string("2026-12-13 01:") + minute + ":05");
        EXPECT_EQ(photo.bytes, photoOf(n));
    }
    EXPECT_TRUE(query.eof());
}

TEST_P(DbStreamOn, ManyRowsARefusedRowFailsItsStatement) {
    DbStream unique(connection, "CREATE UNIQUE INDEX t_n ON t (n)");
    DbStream insert(connection, "INSERT INTO t (name, n) VALUES (:name<char[64]>, :n<bigint>)", DbStream::ManyRows{});
    // Both rows carry n=1, so the unique index refuses the second row and flush throws.
    insert << "a" << 1 << "b" << 1;
    EXPECT_THROW(insert.flush(), DbError);
}

INSTANTIATE_TEST_SUITE_P(Backends, DbStreamOn, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });

}  // namespace
