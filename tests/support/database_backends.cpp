#include "tests/support/database_backends.h"

#include "tests/support/postgres_cluster.h"
#include "utility/db/db_connection.h"

std::string backendName(Backend backend) { return backend == Backend::Sqlite ? "SQLite" : "PostgreSQL"; }

std::string freshDatabase(Backend backend, const TempDir& dir) {
    if (backend == Backend::Sqlite) return "Driver=SQLite3;Database=" + dir.file("records.db");
    const std::string dsn = PostgresCluster::shared().connectionString();
    DbConnection connection;
    connection.open(dsn, true);
    DbStream drop(connection, "DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    return dsn;
}
