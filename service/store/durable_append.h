#pragma once

#include <string>
#include <string_view>

namespace tolvane::store {

// Appends `bytes` to the file and makes them durable (the file synced, and
// its folder too when the file is new): "" when they are, otherwise what
// failed. Bytes that could not be written whole are cut off again, so the
// file keeps only whole appends.
std::string appendDurably(const std::string& path, std::string_view bytes);

}  // namespace tolvane::store
