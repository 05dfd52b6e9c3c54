/*
 * Loads the swipe handling's own configuration, and two process-wide values that are read once, on
 * first use.
 */
#include "service/swipe/swipe_settings.h"

#include "service/swipe/working_mode.h"

namespace tolvane::swipe {

using decision::WorkingModeWindows;
using messages::loadSwipeParseSettings;

SwipeSettings loadSwipeSettings(std::string_view path) {
    SwipeSettings s;
    s.parse = loadSwipeParseSettings(path);
    // Saving bad packages and its caps are copied from the parse settings' id block.
    s.saveBadPackages = s.parse.idBlock.saveBadBlocks;
    s.badFileCaps = s.parse.idBlock.badFileCaps;
    return s;
}

bool servicePromptsEnabled() {
    // A missing key gives 1, so prompts play. Later changes to the file are not seen.
    static const bool enabled = readInt("data", "enable-service-sound", 1) != 0;
    return enabled;
}

const WorkingModeWindows& configuredWorkingModeWindows() {
    // By default both windows cover the whole day (0 to 86400 seconds) and every mode is -1.
    static const WorkingModeWindows windows{
        readInt("common", "mode-switch-begin1", 0), readInt("common", "mode-switch-end1", 86400),
        readInt("common", "mode-switch-begin2", 0), readInt("common", "mode-switch-end2", 86400),
        readInt("common", "mode-switch1", -1),      readInt("common", "mode-switch2", -1),
        readInt("common", "mode-switch3", -1)};
    return windows;
}

}  // namespace tolvane::swipe
