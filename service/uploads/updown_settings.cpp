#include "service/uploads/updown_settings.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "utility/log/run_log.h"

namespace tolvane::uploads {

namespace {

// The connect and reply waits hold the maintenance thread inside the list
// reload: a negative value would wait for ever, a huge one overflows the
// milliseconds, zero never waits at all.
int boundedTimeout(int seconds) {
    const int bounded = std::clamp(seconds, kShortestUpdownTimeout, kLongestUpdownTimeout);
    // Read at every call: one line per value that had to be changed, not one per read.
    static std::atomic<long long> reported{LLONG_MIN};
    if (bounded != seconds && reported.exchange(seconds) != seconds)
        logLine("错误：updown/timeouts=%d超出范围（%d至%d秒），按%d秒处理\n", seconds, kShortestUpdownTimeout,
                kLongestUpdownTimeout, bounded);
    return bounded;
}

}  // namespace

UpdownSettings loadUpdownSettings(std::string_view path) {
    UpdownSettings s;
    s.enabled = readInt("updown", "enabled", 0, path) != 0;
    s.ip = readString("updown", "ip", "", 1024, path);
    s.port = readInt("updown", "port", 3000, path);
    s.timeoutSeconds = boundedTimeout(readInt("updown", "timeouts", 10, path));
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
    // One write: a time without its count (or the reverse) would skip or
    // resend records of that second.
    writeStrings("updown", {{"last-upload-log", time}, {"last-upload-sent", std::to_string(sentAtThatTime)}}, path);
}

}  // namespace tolvane::uploads
