/*
 * Screens network text byte-wise for log lines and device names: bytes below 0x20 and 0x7F count
 * as control, and bytes from 0x80 up pass unchanged.
 */
#include "utility/text/printable_text.h"

namespace {

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

}  // namespace

std::string printableText(std::string_view text, std::size_t limit) {
    std::string shown(text.substr(0, limit));
    for (char& c : shown)
        if (isControl(c)) c = '?';
    if (text.size() > limit) shown += "...";
    return shown;
}

bool isPlainDeviceName(std::string_view text, std::size_t maxBytes, std::string_view forbidden) {
    if (text.empty() || text.size() > maxBytes) return false;
    for (char c : text)
        if (isControl(c) || forbidden.find(c) != std::string_view::npos) return false;
    return true;
}
