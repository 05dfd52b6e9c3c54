#pragma once

// Runs "create-sqlserver-sql" (statements separated by ";") on the record
// database and, when they are switched on, the white and black list
// databases; each connection string once. Each statement commits on its own:
// one that fails does not keep the later ones from running. An object that
// exists already (another host may be starting at the same moment) is noted;
// other failures are logged as errors, never fatal.
#include <string>

#include "utility/config/config_access.h"

namespace tolvane::store {

void initDatabases(int appId, const std::string& configPath = kConfigFile);

}  // namespace tolvane::store
