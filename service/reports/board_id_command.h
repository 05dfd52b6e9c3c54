#pragma once

#include <optional>
#include <string>

namespace tolvane::reports {

// The text command that gives a new board its id, from the configured
// template: the template's integer conversions take the id and the id
// modulo 100, in that order. Nothing when the template holds anything else
// than at most two integer conversions (a "%s" would read memory that is no
// text), or a width above two digits.
std::optional<std::string> boardIdCommand(const std::string& commandTemplate, int id);

}  // namespace tolvane::reports
