// Creating the tables at start-up, once for each connection string.

#include "service/store/database_setup.h"
#include "service/store/record_store_settings.h"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/database_backends.h"
#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"
#include "utility/config/config_access.h"
#include "utility/db/db_connection.h"

using namespace tolvane::store;

namespace {

TEST(DatabaseSetup, TablesAreCreatedOncePerConnectionString) {
    RunFolder run;
    const std::string dsn = "Driver=SQLite3;Database=" + run.file("setup.db");
    const std::string config = run.file("config.ini");
    writeFileBytes(config, "[db]\nenable-white=1\nwhitedb=" + dsn + "\ndbstr=" + dsn +
                               "\ncreate-sqlserver-sql=CREATE TABLE a (x INTEGER);INSERT INTO a VALUES (1);\n");
    initDatabases(0, config);
    EXPECT_EQ(run.logText().find("尝试创建数据库表"), std::string::npos) << "run once, no failure";

    initDatabases(0, config);  // the table exists now: noted, and the insert still runs, once
    DbConnection connection;
    connection.open(dsn, true);
    DbStream count(connection, "SELECT COUNT(*) FROM a");
    long long rows = 0;
    count >> rows;
    EXPECT_EQ(rows, 2);
    EXPECT_NE(run.logText().find("数据库：白名单数据库"), std::string::npos);
    EXPECT_EQ(run.logText().find("尝试创建数据库表"), std::string::npos) << "an existing table is no failure";
}

long long indexCount(Backend backend, const std::string& dsn, const std::string& name) {
    DbConnection connection;
    connection.open(dsn, true);
    DbStream count(connection, backend == Backend::Sqlite
                                   ? "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '" + name + "'"
                                   : "SELECT COUNT(*) FROM pg_indexes WHERE indexname = '" + name + "'");
    long long n = 0;
    count >> n;
    return n;
}

class TableSetup : public ::testing::TestWithParam<Backend> {};

// Each statement runs on its own: one that fails does not keep the later
// ones from running. An object that exists already is a note; any other
// failure is still an error.
TEST_P(TableSetup, EachStatementRunsOnItsOwn) {
    RunFolder run;
    struct Case {
        const char* sql;
        const char* failing;  // the statement the error must name; null: no error
    } cases[] = {
        {"CREATE TABLE a (x INTEGER);CREATE TABLE a (x INTEGER);CREATE INDEX a_x ON a(x)", nullptr},
        {"CREATE TABLE a (x INTEGER);CREATE INDEX a_y ON a(x);CREATE INDEX a_y ON a(x);CREATE INDEX a_x ON a(x)", nullptr},
        {"CREATE TABLE a (x INTEGER);INSERT INTO missing_table VALUES (1);CREATE INDEX a_x ON a(x)", "missing_table"},
        {"CREATE TABLE a (x INTEGER);CREATE INDEX a_z ON a(no_such_column);CREATE INDEX a_x ON a(x)", "no_such_column"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        TempDir databaseDir;
        const std::string dsn = freshDatabase(GetParam(), databaseDir);
        const std::string config = run.file("config.ini");
        writeFileBytes(config, "[db]\ndbstr=" + dsn + "\ncreate-sqlserver-sql=" + c.sql + "\n");
        const std::size_t logStart = run.logText().size();
        initDatabases(0, config);
        const std::string log = run.logText().substr(logStart);
        EXPECT_EQ(indexCount(GetParam(), dsn, "a_x"), 1) << log;
        const std::size_t error = log.find("尝试创建数据库表");
        if (c.failing) {
            EXPECT_NE(error, std::string::npos) << log;
            EXPECT_NE(log.find(c.failing, error), std::string::npos) << log;
        } else {
            EXPECT_EQ(error, std::string::npos) << log;
            EXPECT_NE(log.find("已有此对象"), std::string::npos) << log;
        }
    }
}

// Hosts that start together on one PostgreSQL database run the shipped
// table set-up at the same moment; PostgreSQL then refuses the slower
// creator with a unique violation in its catalog even under IF NOT EXISTS.
// Neither host may skip an index for it or log it as an error.
TEST_P(TableSetup, HostsStartingTogetherCreateEveryIndex) {
    RunFolder run;
    const std::string config = run.file("config.ini");
    std::filesystem::copy_file(std::string(SOURCE_DIR) + (GetParam() == Backend::Sqlite ? "/config/config.ini"
                                                                                          : "/config/config-postgresql.ini"),
                               config);
    for (int round = 0; round < 30; ++round) {
        TempDir databaseDir;
        const std::string dsn = freshDatabase(GetParam(), databaseDir);
        writeString("db", "dbstr", dsn, config);
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        std::vector<std::thread> hosts;
        for (int host = 0; host < 2; ++host)
            hosts.emplace_back([&] {
                start.wait();
                initDatabases(0, config);
            });
        go.set_value();
        for (std::thread& host : hosts) host.join();
        for (const char* index : {"records_time", "records_card", "records_name"})
            ASSERT_EQ(indexCount(GetParam(), dsn, index), 1) << "round " << round << ", " << index;
    }
    EXPECT_EQ(run.logText().find("尝试创建数据库表"), std::string::npos) << run.logText();
}

INSTANTIATE_TEST_SUITE_P(Backends, TableSetup, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });

// The db<appId> section overrides the "db" keys it sets; the load query and
// the monitor switch ignore the application id.
TEST(StoreSettings, ApplicationSectionAndDefaults) {
    TempDir dir;
    const std::string config = dir.file("config.ini");
    const std::string both =
        "[db]\nenable-white=1\nwhitedb=W\nblackdb=B\ndbstr=R\nsqlstr=I\nloadstr=L\ncreate-sqlserver-sql=C\n"
        "[db2]\nenable-black=1\nblackdb=B2\ndbstr=R2\nsqlstr=I2\nloadstr=L2\n[mon]\nhandle=1\n";
    struct Case {
        std::string text;
        int appId;
        DatabaseSetupSettings setup;
        const char* insertSql;
        const char* loadQuery;
        bool monitor;
    };
    const Case cases[] = {
        {"", 2, DatabaseSetupSettings{}, "", "", false},
        {both, 0, {true, false, "W", "B", "R", "C"}, "I", "L", true},
        {both, 2, {true, true, "W", "B2", "R2", "C"}, "I2", "L", true},
    };
    for (const Case& c : cases) {
        writeFileBytes(config, c.text);
        const DatabaseSetupSettings s = loadDatabaseSetupSettings(c.appId, config);
        SCOPED_TRACE("app " + std::to_string(c.appId) + ": " + c.text);
        EXPECT_EQ(s.enableWhite, c.setup.enableWhite);
        EXPECT_EQ(s.enableBlack, c.setup.enableBlack);
        EXPECT_EQ(s.whiteDsn, c.setup.whiteDsn);
        EXPECT_EQ(s.blackDsn, c.setup.blackDsn);
        EXPECT_EQ(s.recordDsn, c.setup.recordDsn);
        EXPECT_EQ(s.createSql, c.setup.createSql);
        EXPECT_EQ(configuredInsertSql(c.appId, config), c.insertSql);
        EXPECT_EQ(recordLoadQuery(config), c.loadQuery);
        EXPECT_EQ(monitorFileEnabled(config), c.monitor);
    }
}

}  // namespace
