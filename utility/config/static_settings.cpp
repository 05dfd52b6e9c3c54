#include "utility/config/static_settings.h"

#include <string>

#include "utility/config/config_access.h"

int applicationId() {
    static const int id = readInt("app", "appid", 0);
    return id;
}

int applicationDatabaseFlag() {
    static const int flag = readInt("app" + std::to_string(applicationId()), "db", 0);
    return flag;
}

namespace {
// Read before main so that later edits of the file do not change them.
const bool readBeforeMain = (applicationId(), applicationDatabaseFlag(), true);
}  // namespace
