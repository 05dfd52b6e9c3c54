/*
 * Tests the connection pool at two levels: static helpers that read a connection string and a pool
 * size from an INI file, and the singleton pool lending SQLite connections backed by temporary
 * files. The Pool fixture points the singleton at testDatabase with a fixed size of two. Because
 * the instance outlives each test, TearDown closes every index and clears both sources. The tests
 * then cover blocking when the pool is exhausted, leak reports, commit or rollback on release,
 * isolation from a server that never answers, closing, and failed logons.
 */
#include "utility/db/connection_pool.h"

#include <atomic>
#include <future>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

#include "tests/support/run_folder.h"
#include "tests/support/silent_server.h"
#include "tests/support/temp_dir.h"
#include "utility/db/db_settings.h"
#include "utility/log/run_log.h"

namespace {

using namespace std::chrono_literals;

// Builds the hex form that descramble must undo: each byte becomes (i*97 + 7 - byte) & 0xFF in two
// lowercase hex digits. For example, 'A' at index 0 gives 7 - 65, which wraps to 198 and is
// written "c6".
std::string scramble(const std::string& text) {
    std::string hex;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned byte = (static_cast<unsigned>(i) * 97 + 7 - static_cast<unsigned char>(text[i])) & 0xFF;
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

TEST(PoolConnectionString, ScrambledFormWinsAndMustBeWhole) {
    const std::string plain = "Driver=SQLite3;Database=/tmp/a@b.db;PWD=p@ss";
    // Upper-case hex must decode the same; an odd length or a non-hex pair yields an empty string
    // instead of a partial result.
    EXPECT_EQ(ConnectionPool::descramble(scramble(plain)), plain);
    std::string upper = scramble(plain);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(ConnectionPool::descramble(upper), plain);
    EXPECT_EQ(ConnectionPool::descramble(scramble(plain).substr(1)), "") << "odd length";
    EXPECT_EQ(ConnectionPool::descramble("zz"), "");

    TempDir dir;
    const std::string config = dir.file("config.ini");
    writeFileBytes(config, "[db]\ndbstr=plain\ndbstr-crypt=" + scramble("secret") + "\n[db1]\ndbstr=one\n");
    // A dbstr-crypt in [db] beats the plain dbstr beside it, and for index 1 it also beats [db1]'s
    // plain dbstr.
    EXPECT_EQ(ConnectionPool::connectionStringFor(0, config, 0), "secret");
    EXPECT_EQ(ConnectionPool::connectionStringFor(1, config, 0), "secret") << "crypt from db wins over db1's plain";
    writeFileBytes(config, "[db]\ndbstr=plain\n[db1]\ndbstr=one\n");
    // With no crypt key, index 1 reads its own [db1]; index 2 has no [db2] and falls back to [db].
    EXPECT_EQ(ConnectionPool::connectionStringFor(1, config, 0), "one");
    EXPECT_EQ(ConnectionPool::connectionStringFor(2, config, 0), "plain");
}

TEST(PoolConnectionString, PoolSizeComesFromTheIndexSectionOrDb) {
    TempDir dir;
    const std::string config = dir.file("config.ini");
    struct Case {
        const char* text;
        int index;
        int expected;
    };
    // Without any setting the size is 3; [db<index>] overrides [db]; a section for another index
    // is ignored.
    const Case cases[] = {
        {"", 0, 3},
        {"[db]\npool-size=5\n", 0, 5},
        {"[db]\npool-size=5\n", 4, 5},
        {"[db]\npool-size=5\n[db4]\npool-size=8\n", 4, 8},
        {"[db4]\npool-size=8\n", 1, 3},
    };
    for (const Case& c : cases) {
        writeFileBytes(config, c.text);
        EXPECT_EQ(loadDbSettings(c.index, 0, config).poolSize, c.expected) << c.text << " index " << c.index;
    }
}

// Index 0 is the application's own database, so db<appId> configures its
// pool as it does every other db key; it wins over db0. Other indexes keep
// db<index>, then db.
TEST(PoolConnectionString, IndexZeroFollowsTheApplicationSection) {
    TempDir dir;
    const std::string config = dir.file("config.ini");
    const std::string overrides = "[db]\ndbstr=D\npool-size=5\n[db2]\ndbstr=A\npool-size=7\n";
    struct Case {
        std::string text;
        int index, appId;
        const char* dsn;
        int poolSize;
    };
    // Index 0 looks up db<appId>, then db0, then db, one key at a time. So "key by key" takes
    // dbstr Z from db0 because db2 lacks it, and pool-size 7 from db2. Index 1 with app 2 reads
    // only db1, then db, so its size stays 3. Any other index ignores appId.
    const Case cases[] = {
        {overrides, 0, 2, "A", 7},
        {overrides, 0, 0, "D", 5},
        {overrides, 0, 3, "D", 5},
        {overrides, 1, 2, "D", 5},  // db2 is not index 1's
        {overrides, 2, 0, "A", 7},
        {overrides + "[db0]\ndbstr=Z\npool-size=9\n", 0, 2, "A", 7},
        {overrides + "[db0]\ndbstr=Z\npool-size=9\n", 0, 0, "Z", 9},
        {"[db]\ndbstr=D\n[db0]\ndbstr=Z\n[db2]\npool-size=7\n", 0, 2, "Z", 7},  // key by key
        {"[db]\ndbstr=D\n[db1]\ndbstr=O\n[db2]\ndbstr=A\n", 1, 2, "O", 3},
        {"[db]\ndbstr=D\n[db2]\ndbstr-crypt=" + scramble("secret") + "\n", 0, 2, "secret", 3},
    };
    for (const Case& c : cases) {
        writeFileBytes(config, c.text);
        SCOPED_TRACE("index " + std::to_string(c.index) + ", app " + std::to_string(c.appId) + ":\n" + c.text);
        EXPECT_EQ(ConnectionPool::connectionStringFor(c.index, config, c.appId), c.dsn);
        EXPECT_EQ(loadDbSettings(c.index, c.appId, config).poolSize, c.poolSize);
    }
}

// A single static directory serves the whole process, so an index always maps to the same file and
// the path stays valid while the singleton keeps connections to it.
std::string testDatabase(int index) {
    static TempDir dir;
    return "Driver=SQLite3;Database=" + dir.file("pool" + std::to_string(index) + ".db");
}
int twoConnections(int) { return 2; }
int noConnections(int) { return 0; }

class Pool : public ::testing::Test {
protected:
    void SetUp() override {
        pool.setConnectionStringSource(testDatabase);
        pool.setPoolSizeSource(twoConnections);
        // The test waits 500 ms with the pool drained, well past this 200 ms delay, so the leak
        // report has time to be written.
        pool.setLeakReportDelay(200ms);
    }
    void TearDown() override {
        // Index -1 closes every index, so the next test starts with no open connections.
        pool.closePool(-1);
        pool.setConnectionStringSource(nullptr);
        pool.setPoolSizeSource(nullptr);
    }
    RunFolder run;
    ConnectionPool& pool = ConnectionPool::instance();
};

TEST_F(Pool, ExhaustedPoolBlocksUntilReleaseAndReportsLeaksOnce) {
    // Both of the two allowed connections are now on loan, so the third request below has to
    // block.
    DbConnection* a = pool.getConnection(0, "a.cpp", 10);
    DbConnection* b = pool.getConnection(0, "b.cpp", 20);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);

    std::atomic<DbConnection*> third{nullptr};
    std::thread waiter([&] { third = pool.getConnection(0, "c.cpp", 30); });
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(third.load(), nullptr) << "still waiting";
    // Releasing a hands that same connection object to the blocked waiter.
    pool.releaseConnection(a, true, 0);
    waiter.join();
    EXPECT_EQ(third.load(), a);

    // One report lists every loan still out, with the file and line passed to getConnection.
    EXPECT_EQ(run.log().count("可能有连接未释放！连接信息："), 1);
    EXPECT_EQ(run.log().count("file=a.cpp, line=10"), 1);
    EXPECT_EQ(run.log().count("file=b.cpp, line=20"), 1);

    // a second dry spell writes no second report
    std::thread again([&] {
        DbConnection* c = pool.getConnection(0, "d.cpp", 40);
        pool.releaseConnection(c, true, 0);
    });
    std::this_thread::sleep_for(400ms);
    pool.releaseConnection(b, false, 0);
    again.join();
    pool.releaseConnection(third, true, 0);
    EXPECT_EQ(run.log().count("可能有连接未释放！连接信息："), 1);
}

TEST_F(Pool, ReleaseCommitsOrRollsBack) {
    {
        // PooledConnection takes an index, file and line; release(true) commits the table
        // creation.
        PooledConnection c(3, __FILE__, __LINE__);
        ASSERT_TRUE(c);
        DbStream(*c.get(), "CREATE TABLE IF NOT EXISTS t (x INTEGER)");
        c.release(true);
    }
    auto insert = [&](bool ok) {
        PooledConnection c(3, __FILE__, __LINE__);
        { DbStream s(*c.get(), "INSERT INTO t VALUES(:x<int>)"); s << 1; }
        c.release(ok);
    };
    insert(true);
    insert(false);
    { PooledConnection forgotten(3, __FILE__, __LINE__); DbStream s(*forgotten.get(), "INSERT INTO t VALUES(2)"); }
    PooledConnection c(3, __FILE__, __LINE__);
    DbStream count(*c.get(), "SELECT COUNT(*) FROM t");
    long long n = 0;
    count >> n;
    EXPECT_EQ(n, 1) << "only the committed insert stays";
    // A null connection is accepted and ignored.
    pool.releaseConnection(nullptr, true, 3);  // nothing to do
}

TEST_F(Pool, ReleaseReportsACommitTheDatabaseCouldNotDo) {
    // Static so the captureless lambda below can reach it; Timeout=100 keeps the busy wait short.
    static std::string busyDsn;
    busyDsn = testDatabase(4) + ";Timeout=100";
    pool.setConnectionStringSource([](int) { return busyDsn; });
    {
        PooledConnection c(4, __FILE__, __LINE__);
        DbStream(*c.get(), "CREATE TABLE IF NOT EXISTS t (x INTEGER)");
        ASSERT_TRUE(c.release(true));
    }
    DbConnection reader;
    reader.open(busyDsn, false);
    { DbStream read(reader, "SELECT COUNT(*) FROM t"); }  // holds its read lock: COMMIT is busy
    {
        PooledConnection c(4, __FILE__, __LINE__);
        { DbStream s(*c.get(), "INSERT INTO t VALUES(1)"); }
        EXPECT_FALSE(c.release(true));
    }
    // Once the reader lets go, a count of 0 shows that the failed commit was not applied later.
    reader.rollback();
    PooledConnection c(4, __FILE__, __LINE__);
    ASSERT_TRUE(c);
    DbStream count(*c.get(), "SELECT COUNT(*) FROM t");
    long long n = -1;
    count >> n;
    EXPECT_EQ(n, 0) << "the failed commit left nothing behind";
}

// One database that does not answer must not hold up loans of the others.
TEST_F(Pool, ConnectingToASilentServerHoldsUpOnlyItsOwnCallers) {
    // Static so the captureless connection-string lambda can reach the server.
    static SilentServer* silent = nullptr;
    std::future<DbConnection*> stuck;
    SilentServer server;  // closed before the futures wait for their threads
    silent = &server;
    pool.setConnectionStringSource(
        [](int index) { return index == 7 ? silent->postgresConnectionString() : testDatabase(index); });
    // Index 7 connects to a server that accepts the connection but never replies, so this loan
    // stays stuck in its connect.
    stuck = std::async(std::launch::async, [&] { return pool.getConnection(7, __FILE__, __LINE__); });
    // Waiting until the server sees the client ensures the loan on index 0 starts while index 7 is
    // still connecting.
    ASSERT_TRUE(server.waitForClient());
    auto other = std::async(std::launch::async, [&] {
        DbConnection* c = pool.getConnection(0, __FILE__, __LINE__);
        pool.releaseConnection(c, true, 0);
        return c != nullptr;
    });
    ASSERT_EQ(other.wait_for(10s), std::future_status::ready) << "a loan waited for another database's connect";
    EXPECT_TRUE(other.get());
    // Closing the server ends the stuck connect, which then yields null.
    server.close();
    EXPECT_EQ(stuck.get(), nullptr);
}

TEST_F(Pool, ClosingAllClosesTheUsedIndexesOnly) {
    pool.releaseConnection(pool.getConnection(0, __FILE__, __LINE__), true, 0);
    pool.releaseConnection(pool.getConnection(3, __FILE__, __LINE__), true, 3);
    auto start = std::chrono::steady_clock::now();
    // Only indexes 0 and 3 were ever used; closing all is expected to take less than a second.
    pool.closePool(-1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // a later use opens the index anew
    DbConnection* again = pool.getConnection(3, __FILE__, __LINE__);
    EXPECT_NE(again, nullptr);
    pool.releaseConnection(again, true, 3);
}

TEST_F(Pool, NoConnectionsWhenSizeIsZeroOrLogonFails) {
    pool.setPoolSizeSource(noConnections);
    // Asked twice: with a size of zero the second call must also return null.
    EXPECT_EQ(pool.getConnection(5, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(pool.getConnection(5, __FILE__, __LINE__), nullptr);
    pool.setPoolSizeSource(twoConnections);
    pool.setConnectionStringSource([](int) { return std::string("Driver=NoSuchDriver;Database=x"); });
    EXPECT_EQ(pool.getConnection(6, __FILE__, __LINE__), nullptr);
    // The failed logon on index 6 writes exactly one exception report to the run log.
    EXPECT_EQ(run.log().count("错误：Exception Handled at "), 1);
    // The health view reads the index's database as out of reach, in the driver manager's words.
    const DatabaseStatus::Snapshot status = pool.status(6).snapshot();
    EXPECT_EQ(status.state, DatabaseStatus::State::Unreachable);
    ASSERT_TRUE(status.lastError);
    EXPECT_NE(status.lastError->message.find("Driver Manager"), std::string::npos) << status.lastError->message;
    EXPECT_EQ(pool.status(5).snapshot().state, DatabaseStatus::State::Unknown) << "no driver was asked";
}

}  // namespace
