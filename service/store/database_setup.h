#pragma once

// Runs "create-sqlserver-sql" (statements separated by ";") on the record
// database and, when they are switched on, the white and black list
// databases; each connection string once. Failures are logged, never fatal.
#include <string>

#include "utility/config/config_access.h"

void initDatabases(int appId, const std::string& configPath = kConfigFile);
