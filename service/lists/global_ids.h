#pragma once

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "service/lists/list_settings.h"
#include "utility/log/log_throttle.h"

namespace tolvane::lists {

// Controllers announce a global id (field 5 of a connection check); the known
// ids are kept in app2/globalIds so that rights jobs can be addressed to them.
// Message workers register ids; ids() is for any thread. lock_ guards ids_
// and is held through the write-back, so two new ids never lose one another
// in the file.
class GlobalIdRegistry {
public:
    explicit GlobalIdRegistry(std::string configPath = kConfigFile)
        : configPath_(std::move(configPath)), maxIds_(static_cast<std::size_t>(std::max(0, maxGlobalIds(configPath_)))) {}

    // True when the text named a new id, which is known from then on only
    // once it is written to the file. The id comes from the network: one
    // that is no plain name (control bytes, ";" or "|", over 64 bytes), is no
    // GBK text (a UTF-8 settings file could not take it), is beyond the
    // configured number of ids or could not be written is logged (at most
    // once a minute for each kind) and ignored.
    bool registerGlobalId(const std::string& text);
    std::set<std::string> ids();

private:
    void loadLocked();
    std::string configPath_;
    const std::size_t maxIds_;
    LogThrottle badIdLog_;
    LogThrottle fullLog_;
    LogThrottle writeFailLog_;
    std::mutex lock_;
    std::set<std::string> ids_;
};

}  // namespace tolvane::lists
