#pragma once
// The database product behind a connection, as its driver names it
// ("SQLite", "PostgreSQL", ...); empty when the driver does not say.

#include <string>

#include "utility/db/db_connection.h"

std::string dbmsName(const DbConnection& connection);
