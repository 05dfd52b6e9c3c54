// Creating the tables at start-up, once for each connection string.

#include "service/store/database_setup.h"
#include "service/store/record_store_settings.h"

#include <gtest/gtest.h>
#include <string>

#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"
#include "utility/db/db_connection.h"

namespace {

TEST(DatabaseSetup, TablesAreCreatedOncePerConnectionString) {
    RunFolder run;
    const std::string dsn = "Driver=SQLite3;Database=" + run.file("setup.db");
    const std::string config = run.file("config.ini");
    writeFileBytes(config, "[db]\nenable-white=1\nwhitedb=" + dsn + "\ndbstr=" + dsn +
                               "\ncreate-sqlserver-sql=CREATE TABLE a (x INTEGER);INSERT INTO a VALUES (1);\n");
    initDatabases(0, config);
    EXPECT_EQ(run.logText().find("尝试创建数据库表"), std::string::npos) << "run once, no failure";

    initDatabases(0, config);  // the table exists now: the first statement fails, the insert is not run
    DbConnection connection;
    connection.open(dsn, true);
    DbStream count(connection, "SELECT COUNT(*) FROM a");
    long long rows = 0;
    count >> rows;
    EXPECT_EQ(rows, 1);
    EXPECT_NE(run.logText().find("数据库：白名单数据库"), std::string::npos);
}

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
