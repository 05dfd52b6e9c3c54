#include "service/messages/message_settings.h"

#include <algorithm>

namespace tolvane::messages {

SwipeParseSettings loadSwipeParseSettings(std::string_view path) {
    SwipeParseSettings s;
    s.specialId = readInt("common", "special-id", 0, path) != 0;
    s.multiBlockId = readInt("z1", "is-multi-block-id", 1, path) != 0;
    s.birthdayAsOrg = readInt("common", "birthday-as-org", 0, path) != 0;
    s.idBlock.fixedPositions = readInt("global", "2nd-parse-ver", 1, path) != 0;
    s.idBlock.saveBadBlocks = readInt("net", "save-bad-package", 1, path) != 0;
    s.idBlock.badFileCaps.maxFiles = std::max(0, readInt("net", "max-bad-files", 1000, path));
    s.idBlock.badFileCaps.maxBytes = std::max(0, readInt("net", "max-bad-bytes", 64 * 1024 * 1024, path));
    s.idBlock.debugTextFile = readInt("data", "output-debug-txt-file", 0, path) != 0;
    return s;
}

}  // namespace tolvane::messages
