#pragma once
// Test input for TCP connections: while ./socket-msg.txt exists, every read
// of a connection is replaced by the bytes written in it as hexadecimal
// pairs ("C8 04 00 00"). A forgotten file silently rewrites all traffic, so
// its presence is warned about at start and at every use.

#include <cstddef>
#include <optional>
#include <string>

namespace tolvane::transport {

constexpr const char* kSocketTestInputFile = "./socket-msg.txt";

// The pairs read from `text`, one every three characters, up to the first
// that is no hexadecimal pair and at most `capacity` of them.
std::string parseHexPairs(const std::string& text, std::size_t capacity);

// The file's bytes, at most `capacity`; nothing when there is no file.
// Warns when it is used.
std::optional<std::string> socketTestInput(std::size_t capacity);

// At start: warns when the file is present.
void warnOfSocketTestInput();

}  // namespace tolvane::transport
