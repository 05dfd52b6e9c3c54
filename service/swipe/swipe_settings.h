#pragma once

#include <string_view>

#include "service/messages/message_settings.h"
#include "utility/config/config_access.h"

namespace tolvane::swipe {

// What the synchronous swipe handling needs besides the decision settings.
struct SwipeSettings {
    // Given by the coordinator from what it read at start.
    bool decide = true;           // common/enable-sync-msg-handler
    int deviceAdminPort = 65534;  // net/dev-admin-port
    int devVersion = 1;           // common/dev-version (snapshot)
    // Read when the handler is built.
    bool saveBadPackages = true;  // net/save-bad-package
    FolderCaps badFileCaps;       // net/max-bad-files, net/max-bad-bytes
    messages::SwipeParseSettings parse;
};

// The keys of the swipe handling itself; the coordinator's fields keep their
// defaults.
SwipeSettings loadSwipeSettings(std::string_view path = kConfigFile);

// data/enable-service-sound, read once: prompts are played on the host.
bool servicePromptsEnabled();

}  // namespace tolvane::swipe
