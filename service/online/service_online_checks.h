#pragma once
// The web checks of the white chain in the running service: the app1 serial
// lookup, the online verification (app5 or the common URL) and the app4
// identity post.

#include <mutex>
#include <string>

#include "service/decision/swipe_decision.h"
#include "utility/config/config_access.h"

// One per service, shared by every deciding thread. lock_ guards the kept
// texts (clientId_ to app5Key_) and is never held across a request; mode and
// time-out are fixed at construction.
class ServiceOnlineChecks : public OnlineChecks {
public:
    explicit ServiceOnlineChecks(std::string configPath = kConfigFile, int databaseIndex = 0)
        : configPath_(std::move(configPath)), databaseIndex_(databaseIndex),
          mode_(readInt("common", "online-mode", 0, configPath_)),
          timeoutMs_(readInt("common", "online-timeouts", 5000, configPath_)) {}

    std::optional<std::string> serialOf(const SwipeRecord& record) override;
    std::optional<OnlineAnswer> verifyOnline(const SwipeRecord& record) override;
    std::optional<IdentityPostAnswer> identityPost(const SwipeRecord& record) override;

private:
    // Values kept once they are non-empty; read again while they are empty.
    std::string kept(std::string& slot, const char* section, const char* key, const char* fallback = "");
    std::string photoBase64(const std::string& number, bool convertBmp);

    std::string configPath_;
    int databaseIndex_;
    int mode_;
    int timeoutMs_;
    std::mutex lock_;
    std::string clientId_, key_, idUrl_, braceletUrl_, barcodeUrl_;
    std::string app5Code_, app5Type_, app5Url_, app5Key_;
};
