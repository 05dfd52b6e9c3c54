/*
 * Formats up to 1024 bytes as rows of 16. Each row shows its address, the bytes in hex, and their
 * printable ASCII characters, with a dot for any other byte.
 */
#include "utility/log/hex_dump.h"

#include <cstdint>
#include <cstdio>

namespace {

const int kDumpLimit = 1024;
const int kRowBytes = 16;

void appendRow(std::string& out, const unsigned char* row, int count) {
    char cell[32];
    // Only the low 32 bits of the address are printed.
    std::snprintf(cell, sizeof cell, "0x%08x  ", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(row)));
    out += cell;
    for (int i = 0; i < count; ++i) {
        std::snprintf(cell, sizeof cell, "%02X ", row[i]);
        out += cell;
    }
    // Pads a short last row so the text column lines up; 5 bytes leave 11 missing cells, which
    // gives 33 spaces.
    out.append(static_cast<std::size_t>(3 * (kRowBytes - count)), ' ');
    out += "  ";
    for (int i = 0; i < count; ++i) out += (row[i] >= 0x20 && row[i] < 0x7F) ? static_cast<char>(row[i]) : '.';
    out += "\n";
}

}  // namespace

std::string hexDump(const void* data, int length) {
    if (data == nullptr || length < 0) return std::string();
    const bool cut = length >= kDumpLimit;
    // Longer input shows its first 1024 bytes followed by a notice line.
    const int shown = cut ? kDumpLimit : length;
    const auto* bytes = static_cast<const unsigned char*>(data);

    std::string out;
    // A leading newline is added only when the last row is partial, as with 20 bytes.
    if (shown % kRowBytes != 0) out += "\n";
    for (int offset = 0; offset < shown; offset += kRowBytes) {
        int count = shown - offset < kRowBytes ? shown - offset : kRowBytes;
        appendRow(out, bytes + offset, count);
    }
    out += cut ? "length excceed limit, not all content was processed.\n" : "\n";
    return out;
}
