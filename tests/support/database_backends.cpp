/*
 * Gives each database test a backend-specific name, empty database, long-running condition and
 * shipped config. SQLite gets a new file in the test's folder, while PostgreSQL reuses one shared
 * cluster that is emptied first.
 */
#include "tests/support/database_backends.h"

#include <filesystem>

#include "tests/support/postgres_cluster.h"
#include "utility/config/config_access.h"
#include "utility/db/db_connection.h"

std::string backendName(Backend backend) { return backend == Backend::Sqlite ? "SQLite" : "PostgreSQL"; }

std::string freshDatabase(Backend backend, const TempDir& dir) {
    if (backend == Backend::Sqlite) return "Driver=SQLite3;Database=" + dir.file("records.db");
    const std::string dsn = PostgresCluster::shared().connectionString();
    DbConnection connection;
    connection.open(dsn, true);
    // The shared cluster keeps tables from earlier tests, so the public schema is dropped and
    // recreated with everything in it.
    DbStream drop(connection, "DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    return dsn;
}

std::string slowCondition(Backend backend) {
    if (backend == Backend::Postgres) return "(SELECT TRUE FROM pg_sleep(120))";
    // The recursive count up to one billion keeps SQLite busy far longer than any test waits.
    return "(WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000000000) "
           "SELECT COUNT(*) FROM c) > 0";
}

void writeShippedConfig(Backend backend, const std::string& sourceDir, const std::string& dsn,
                        const std::string& configPath) {
    std::filesystem::copy_file(
        sourceDir + (backend == Backend::Sqlite ? "/config/config.ini" : "/config/config-postgresql.ini"), configPath,
        std::filesystem::copy_options::overwrite_existing);
    // The copied settings keep everything shipped except the connection string, which is replaced
    // with `dsn`.
    writeString("db", "dbstr", dsn, configPath);
}
