#include "service/uploads/updown_settings.h"

UpdownSettings loadUpdownSettings(std::string_view path) {
    UpdownSettings s;
    s.enabled = readInt("updown", "enabled", 0, path) != 0;
    s.ip = readString("updown", "ip", "", 1024, path);
    s.port = readInt("updown", "port", 3000, path);
    s.timeoutSeconds = readInt("updown", "timeouts", 10, path);
    s.index = readInt("updown", "index", 0, path);
    s.perCount = readInt("updown", "per-count", 100, path);
    s.lastUploadTime = readString("updown", "last-upload-log", "", 1024, path);
    s.sentAtLastUploadTime = readInt("updown", "last-upload-sent", 0, path);
    s.uploadPerCount = readInt("db", "upload-per-count", 20, path);
    s.recordQuery = readString("db", "loadstr", "", 10240, path);
    return s;
}

void saveUpdownIndex(long long index, std::string_view path) {
    writeString("updown", "index", std::to_string(index), path);
}

void saveUpdownUploadCursor(const std::string& time, int sentAtThatTime, std::string_view path) {
    writeString("updown", "last-upload-log", time, path);
    writeString("updown", "last-upload-sent", std::to_string(sentAtThatTime), path);
}
