#pragma once

#include <string>
#include <string_view>

#include "utility/config/config_access.h"

namespace tolvane::uploads {

// Section "app2" of the settings, as one record upload cycle reads it.
struct RecordUploadSettings {
    std::string code;       // machine code of this installation
    std::string uploadUrl;  // upload-url
    long timeoutMs = 5000;  // timeouts
    std::string loadSql;    // loadstr: one integer input (the cursor), rows of id, card, direction, time
    long long lastId = 0;   // the confirmed cursor (database ids run past 32 bits)
};

RecordUploadSettings loadRecordUploadSettings(std::string_view path = kConfigFile);

// Keeps the confirmed cursor for the next start.
void saveRecordUploadCursor(long long lastId, std::string_view path = kConfigFile);

}  // namespace tolvane::uploads
