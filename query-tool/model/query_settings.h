#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utility/config/config_access.h"

// What the record query dialog reads from the settings. The database keys
// come from db<N> first, then db, where N is the database of the active
// application (app<appid>/db).
struct QuerySettings {
    int databaseIndex = 0;                 // app<appid>/db, 0: the pool index of the record database
    std::string loadSql;                   // db<N>/loadstr, ""
    std::string deleteSql;                 // db<N>/delstr, ""
    std::vector<std::string> columnAlias;  // data/query-column-alias, "": titles by position, empty pieces kept
    int parseImage = 1;                    // data/parse-image, 1; 0: photos are raw and decoded here
    bool convertImage = true;              // data/convert-image, 1: photos as ".jpg", else ".bmp"
    bool birthdayAsOrg = false;            // common/birthday-as-org, 0
    std::string keyIn;                     // common/key-in, "": marks an entry device in the device text
    std::string keyOut;                    // common/key-out, "": marks an exit device
    bool deleteProtected = true;           // common/enable-xstr2, 1
    bool numberTabPrefix = true;           // data/excel-idno-tab-prefix, 1: TAB, 0: apostrophe
};

// Read when the dialog opens and again before every query, export and
// deletion, so edits take effect without a restart.
QuerySettings loadQuerySettings(std::string_view path = kConfigFile);

// db/xstr2, "": the digest of the delete password.
std::string storedPasswordDigest(std::string_view path = kConfigFile);
// False when the settings file could not be written.
bool storePasswordDigest(const std::string& digest, std::string_view path = kConfigFile);
