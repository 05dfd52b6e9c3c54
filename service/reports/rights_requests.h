#pragma once

#include <optional>
#include <string>

#include "service/rights/sync_right_manager.h"

namespace tolvane::reports {

// The rights synchronisation as the reports reach it.
class RightsRequests {
public:
    virtual ~RightsRequests() = default;
    // The reply block for a ".getright." request; nothing when none is due.
    virtual std::optional<std::string> answerRightsRequest(const std::string& text) = 0;
    // The result of an ".ackright." report; below 0 nothing is answered.
    virtual int takeRightsResult(const std::string& text) = 0;
};

// The running service's: the rights manager's jobs and files. The manager
// locks itself and outlives this.
class ManagedRightsRequests : public RightsRequests {
public:
    explicit ManagedRightsRequests(rights::SyncRightManager& manager) : manager_(manager) {}
    std::optional<std::string> answerRightsRequest(const std::string& text) override {
        return manager_.handleGetRight(text);
    }
    int takeRightsResult(const std::string& text) override { return manager_.handleAckRight(text); }

private:
    rights::SyncRightManager& manager_;
};

}  // namespace tolvane::reports
