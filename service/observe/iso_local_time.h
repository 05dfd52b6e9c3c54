#pragma once
// Local date-time texts for readers elsewhere: ISO 8601 with the offset the
// local zone (TZ) had at that moment, so a reader in another zone or across
// a daylight-saving change gets the same instant.

#include <string>
#include <string_view>

namespace tolvane::observe {

// "2026-12-13 10:00:00" -> "2026-12-13T10:00:00+08:00". A text that is no
// such date-time comes back unchanged, so nothing the controller sent is lost.
std::string isoLocalTime(std::string_view localTime);

}  // namespace tolvane::observe
