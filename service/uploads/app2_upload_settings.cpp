/*
 * Reads section "app2" of the settings file into App2UploadSettings, and writes lastId back as
 * decimal text.
 */
#include "service/uploads/app2_upload_settings.h"

App2UploadSettings loadApp2UploadSettings(std::string_view path) {
    App2UploadSettings s;
    s.code = readString("app2", "code", "", 10240, path);
    s.uploadUrl = readString("app2", "upload-url", "", 1024, path);
    s.timeoutMs = readInt("app2", "timeouts", 5000, path);
    s.loadSql = readString("app2", "loadstr", "", 10240, path);
    // Taken through readInt, so the id is held as an int here.
    s.lastId = readInt("app2", "lastId", 0, path);
    return s;
}

void saveApp2LastId(int lastId, std::string_view path) {
    writeString("app2", "lastId", std::to_string(lastId), path);
}
