#pragma once

#include <string_view>

#include "utility/config/config_access.h"
#include "utility/log/capped_folder.h"

namespace tolvane::messages {

// How the identity-card block of a message is decoded.
struct IdBlockSettings {
    bool fixedPositions = true;  // global/2nd-parse-ver: fields at fixed offsets
    bool saveBadBlocks = true;   // net/save-bad-package: undecodable blocks kept as files
    FolderCaps badFileCaps;      // net/max-bad-files, net/max-bad-bytes: of all bad files in ./xml
    bool debugTextFile = false;  // data/output-debug-txt-file: ./id.txt of the last card
};

// How a message body becomes a record.
struct SwipeParseSettings {
    bool specialId = false;      // common/special-id
    bool multiBlockId = true;    // z1/is-multi-block-id
    bool birthdayAsOrg = false;  // common/birthday-as-org
    IdBlockSettings idBlock;
};

// Read when the swipe handling is built, at start; edits take effect after a
// restart.
SwipeParseSettings loadSwipeParseSettings(std::string_view path = kConfigFile);

}  // namespace tolvane::messages
