/*
 * Builds the card-number settings from the options section of the config file, passing 0 as each
 * default.
 */
#include "service/rights/rights_settings.h"

namespace tolvane::rights {

RightsSettings loadRightsSettings(std::string_view path) {
    RightsSettings s;
    s.force3ByteCard = readInt("options", "force-3byte-card", 0, path) != 0;
    s.code = static_cast<std::uint32_t>(readInt("options", "code", 0, path));
    return s;
}

}  // namespace tolvane::rights
