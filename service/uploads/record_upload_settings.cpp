#include "service/uploads/record_upload_settings.h"

#include <cstdlib>

namespace tolvane::uploads {

RecordUploadSettings loadRecordUploadSettings(std::string_view path) {
    RecordUploadSettings s;
    s.code = readString("app2", "code", "", 10240, path);
    s.uploadUrl = readString("app2", "upload-url", "", 1024, path);
    s.timeoutMs = readInt("app2", "timeouts", 5000, path);
    s.loadSql = readString("app2", "loadstr", "", 10240, path);
    // Read as text: an id past 32 bits would not survive readInt, and a
    // cursor stuck below it would send the same rows at every cycle.
    s.lastId = std::strtoll(readString("app2", "lastId", "0", 32, path).c_str(), nullptr, 10);
    return s;
}

void saveRecordUploadCursor(long long lastId, std::string_view path) {
    writeString("app2", "lastId", std::to_string(lastId), path);
}

}  // namespace tolvane::uploads
