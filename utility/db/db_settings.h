#pragma once

#include <string>
#include <string_view>

#include "utility/config/config_access.h"

// The connection pool's keys for one database index: section db<index>,
// falling back to "db" for a key the index does not set.
struct DbSettings {
    int poolSize = 3;              // db/pool-size, 3
    std::string scrambledDsn;      // db/dbstr-crypt, ""; wins over dbstr when set
    std::string dsn;               // db/dbstr, ""
};

// Read at every use: each time a pool for the index is created and each
// time its connection string is asked for.
DbSettings loadDbSettings(int index, std::string_view path = kConfigFile);
