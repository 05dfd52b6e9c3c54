/*
 * Reads the swipe parse settings from the configuration file. Each flag is on for any integer read
 * other than 0, and the bad-file caps come from the same file.
 */
#include "service/messages/message_settings.h"

#include "utility/log/capped_folder_settings.h"

namespace tolvane::messages {

SwipeParseSettings loadSwipeParseSettings(std::string_view path) {
    SwipeParseSettings s;
    s.specialId = readInt("common", "special-id", 0, path) != 0;
    s.multiBlockId = readInt("z1", "is-multi-block-id", 1, path) != 0;
    s.birthdayAsOrg = readInt("common", "birthday-as-org", 0, path) != 0;
    s.idBlock.fixedPositions = readInt("global", "2nd-parse-ver", 1, path) != 0;
    s.idBlock.saveBadBlocks = readInt("net", "save-bad-package", 1, path) != 0;
    s.idBlock.badFileCaps = loadBadFileCaps(path);
    s.idBlock.debugTextFile = readInt("data", "output-debug-txt-file", 0, path) != 0;
    return s;
}

}  // namespace tolvane::messages
