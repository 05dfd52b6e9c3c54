#pragma once
// The updown server exchange of one maintenance cycle: the user list paged
// down into "白名单.txt", then the records stored since the last upload sent
// up in messages of "upload-per-count". The cursors ("index",
// "last-upload-log") live in the settings and move only after what they
// count has been done: a page's lines are written, a message answered.
//
// Maintenance thread only (inside the list reload); no state of its own
// beyond the settings file.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "service/uploads/updown_messages.h"
#include "utility/config/config_access.h"
#include "utility/record/swipe_record.h"

namespace tolvane::uploads {

class UpdownExchange {
public:
    struct Environment {
        // The pauses before each exchange.
        std::function<void(std::chrono::milliseconds)> pause;
        // The stored records from `from` to `to` with the record query.
        std::function<std::vector<SwipeRecord>(const std::string& query, const std::string& from,
                                               const std::string& to)>
            loadRecords;
        std::function<std::string()> nowText;  // "%Y-%m-%d %H:%M:%S"
    };

    UpdownExchange(Environment environment, std::string configPath = kConfigFile,
                   std::string whiteListFile = "白名单.txt");

    // Both, when "enabled": the user pages, then the record upload.
    void run();

    struct Page {
        int result = 0;  // 1 ask for the next page, 0 done, -1 failed
        std::vector<UpdownUser> users;
        long long largestUserId = 0;
        std::string error;
    };
    Page downloadPage();
    void uploadRecords();

private:
    Environment environment_;
    std::string configPath_;
    std::string whiteListFile_;
};

// The environment of the running service: real pauses, the record loader.
UpdownExchange::Environment serviceUpdownEnvironment();

}  // namespace tolvane::uploads
