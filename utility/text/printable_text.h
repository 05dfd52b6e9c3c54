#pragma once

#include <string>
#include <string_view>

// Text from the network for a log line: control bytes shown as "?", cut at
// `limit` bytes (then "..." follows), so a line of the log stays one line.
std::string printableText(std::string_view text, std::size_t limit = 80);

// A name a device gives itself that may be kept and written to files: not
// empty, at most `maxBytes`, no control bytes and none of `forbidden`.
bool isPlainDeviceName(std::string_view text, std::size_t maxBytes = 64, std::string_view forbidden = "");
