#pragma once

#include <cstdint>
#include <string_view>

#include "utility/config/config_access.h"

namespace tolvane::rights {

// How card numbers are written into the controllers' rights lists. Read once
// at start and handed to the rights manager.
struct RightsSettings {
    bool force3ByteCard = false;  // options/force-3byte-card: plain card numbers keep their low 24 bits
    std::uint32_t code = 0;       // options/code: non-zero scrambles every card number sent
};

RightsSettings loadRightsSettings(std::string_view path = kConfigFile);

}  // namespace tolvane::rights
