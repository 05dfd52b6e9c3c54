#pragma once
// The databases every database test runs on: SQLite through its ODBC
// driver, and PostgreSQL through psqlODBC.

#include <string>

#include "tests/support/temp_dir.h"

enum class Backend { Sqlite, Postgres };

std::string backendName(Backend backend);

// A fresh, empty database of the backend (a new SQLite file, or the shared
// PostgreSQL cluster with its tables dropped); returns its connection string.
std::string freshDatabase(Backend backend, const TempDir& dir);

// A condition the backend takes a minute or more to evaluate (a long count
// on SQLite, a sleep on PostgreSQL): a query that only a cancel ends early.
std::string slowCondition(Backend backend);

// The shipped settings of the backend ("config/config.ini" or
// "config/config-postgresql.ini" of `sourceDir`) written to `configPath`,
// with `dsn` as their database.
void writeShippedConfig(Backend backend, const std::string& sourceDir, const std::string& dsn,
                        const std::string& configPath);
