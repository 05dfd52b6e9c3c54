#pragma once
// The app2 record upload: each maintenance cycle posts the records stored
// since the last confirmed upload to the profile's web service, and moves
// the cursor ("lastId") past them only once the service has confirmed them,
// so a batch that was not confirmed is sent again at the next cycle.
//
// Maintenance thread only: its state (the query text, the cursor) has no lock.

#include <string>

#include "utility/config/config_access.h"

namespace tolvane::uploads {

class RecordUploader {
public:
    // `appId` is the active application profile (nothing is done unless it
    // is 2); `dbIndex` the profile's database in the connection pool.
    RecordUploader(int appId, int dbIndex, std::string configPath = kConfigFile);

    void runCycle();

    long long cursor() const { return cursor_; }

private:
    const int appId_;
    const int dbIndex_;
    const std::string configPath_;
    bool started_ = false;
    std::string loadSql_;
    long long cursor_ = 0;
};

}  // namespace tolvane::uploads
