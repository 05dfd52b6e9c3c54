#pragma once

#include <string>

namespace tolvane::store {

// Appends `line` to the reject file and makes it durable (the file synced,
// and its folder too when the file is new): "" when it is, otherwise what
// failed. A line that could not be written whole is cut off again, so the
// file keeps whole lines.
std::string appendRejectLine(const std::string& path, const std::string& line);

}  // namespace tolvane::store
