#pragma once

#include <string>
#include <string_view>

// Writes `text` to the file opened with `mode`; returns 0, or -1 (logged)
// when the file cannot be opened.
int writeTextFile(const std::string& path, std::string_view text, const char* mode = "wb");
