#pragma once

#include <string>

// Rows of 16 bytes: row address, hex bytes, printable characters. At most
// 1024 bytes are shown.
std::string hexDump(const void* data, int length);
