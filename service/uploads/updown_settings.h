#pragma once

#include <string>
#include <string_view>

#include "utility/config/config_access.h"

namespace tolvane::uploads {

// updown/timeouts outside these seconds is logged and taken as the nearer one.
constexpr int kShortestUpdownTimeout = 1;
constexpr int kLongestUpdownTimeout = 300;

// Section "updown" (and the record query of "db"), read at every call.
struct UpdownSettings {
    bool enabled = false;
    std::string ip;
    int port = 3000;
    int timeoutSeconds = 10;         // connect time-out and reply wait, kept within the bounds above
    long long index = 0;             // the next download's USERID
    int perCount = 100;              // users per download page
    std::string lastUploadTime;      // last-upload-log: newest record uploaded
    int sentAtLastUploadTime = 0;    // last-upload-sent: of the records of that second, how many went
    int uploadPerCount = 20;         // db/upload-per-count
    std::string recordQuery;         // db/loadstr
};

UpdownSettings loadUpdownSettings(std::string_view path = kConfigFile);

void saveUpdownIndex(long long index, std::string_view path = kConfigFile);
void saveUpdownUploadCursor(const std::string& time, int sentAtThatTime, std::string_view path = kConfigFile);

}  // namespace tolvane::uploads
