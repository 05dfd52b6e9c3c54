// Creating the tables at start-up, once for each connection string.

#include "service/store/database_setup.h"

#include <gtest/gtest.h>
#include <string>

#include "tests/support/run_folder.h"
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

}  // namespace
