#pragma once

#include <string>
#include <string_view>

#include "utility/config/config_access.h"

// The connection pool's keys for one database index, key by key from the
// first section that sets it: db<index>, then db. Index 0 is the
// application's own database, so for it db<appId> comes first, as for every
// other db key: db<appId>, db0, db.
struct DbSettings {
    int poolSize = 3;              // db/pool-size, 3
    std::string scrambledDsn;      // db/dbstr-crypt, ""; wins over dbstr when set
    std::string dsn;               // db/dbstr, ""
};

// Read at every use: each time a pool for the index is created and each
// time its connection string is asked for.
DbSettings loadDbSettings(int index, int appId, std::string_view path = kConfigFile);
