#pragma once

#include <set>
#include <string>

#include "service/lists/list_settings.h"

namespace tolvane::lists {

// The numbers of a one-time list text: tokens between "<", ">", ",", blanks
// and line ends whose leading number is above 0.
std::set<std::string> oneTimeListNumbers(const std::string& text);

// The rights job text for numbers that left (序号=2) and joined (序号=1) the
// list. Joined numbers are valid until `addedExpiry`; left ones get an expiry
// long past.
std::string oneTimeRightsJobs(const std::set<std::string>& removed, const std::set<std::string>& added,
                              const std::string& addedExpiry);

// Downloads the app2 one-time white list and, when it changed, appends the
// rights jobs to every known controller's pending job file. Keeps nothing in
// memory, but renames and rewrites its files without a lock: one thread at a
// time (main, before the event loop starts).
void refreshOneTimeWhiteList(const OneTimeListSettings& settings);

}  // namespace tolvane::lists
