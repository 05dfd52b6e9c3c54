#include "service/antipassback/antiback_state_format.h"

#include <set>

#include "utility/config/ini_document.h"
#include "utility/text/text_split.h"

namespace {

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

StateFileText parseStateFile(std::string_view bytes, std::string_view section, int fallback) {
    StateFileText text;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::set<std::string> seen;
    bool inSection = false;
    bool endingKnown = false;
    while (!bytes.empty()) {
        std::size_t newline = bytes.find('\n');
        std::string_view raw = bytes.substr(0, newline);
        if (newline != std::string_view::npos && !endingKnown) {
            text.lineEnd = !raw.empty() && raw.back() == '\r' ? "\r\n" : "\n";
            endingKnown = true;
        }
        bytes.remove_prefix(newline == std::string_view::npos ? bytes.size() : newline + 1);

        const std::string line = trimText(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            std::size_t close = line.find(']');
            inSection = close != std::string::npos && sameName(trimText(line.substr(1, close - 1)), section);
            continue;
        }
        std::size_t equals = line.find('=');
        if (!inSection || equals == std::string::npos) continue;
        std::string key = trimText(line.substr(0, equals));
        if (key.empty() || !seen.insert(key).second) continue;
        text.entries.emplace_back(std::move(key), parseIniInt(line.substr(equals + 1), fallback));
    }
    return text;
}

std::string formatStateFile(std::string_view section, const std::map<std::string, std::string>& entries,
                            const std::string& lineEnd) {
    std::string text = "[" + std::string(section) + "]" + lineEnd;
    for (const auto& [key, value] : entries) text += key + "=" + value + lineEnd;
    return text;
}
