/*
 * Parses list-file lines and the configured key conversions, and rewrites a key by the mode mapped
 * to its length.
 */
#include "service/lists/list_keys.h"

#include <cstdio>
#include <cstdlib>

#include "utility/text/text_split.h"

namespace tolvane::lists {

ConversionMap parseConversionMap(const std::string& text) {
    ConversionMap map;
    for (const std::string& pair : splitText(text, ";")) {
        std::vector<std::string> parts = splitText(pair, ":", {false, true});
        if (parts.size() != 2) continue;
        // Pairs without exactly one ":" are skipped, text that atoi cannot read becomes 0, and a
        // length given twice keeps its last mode.
        map[std::atoi(parts[0].c_str())] = std::atoi(parts[1].c_str());
    }
    return map;
}

std::string convertKey(const std::string& key, const ConversionMap& map) {
    auto it = map.find(static_cast<int>(key.size()));
    if (it == map.end() || it->second == 0) return key;
    if (it->second == 1) {
        // Mode 1 example: key "00000001" is read as 1 and becomes 0x01000000, printed
        // "0016777216"; a number past 32 bits keeps only its low 32 bits.
        const auto value = static_cast<std::uint32_t>(std::strtoull(key.c_str(), nullptr, 10));
        const std::uint32_t reversed = (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
        char text[16];
        std::snprintf(text, sizeof text, "%010u", reversed);
        return text;
    }
    // "12345" becomes "0000012345"; a key longer than ten keeps only its last ten characters.
    const std::string padded = "0000000000" + key;
    return padded.substr(padded.size() - 10);
}

std::optional<ListLine> parseListLine(const std::string& raw) {
    std::string line = trimText(raw.substr(0, raw.find(';')));
    if (line.empty()) return std::nullopt;
    ListLine parsed;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
        parsed.key = line;
        return parsed;
    }
    parsed.key = trimText(line.substr(0, equals));
    parsed.attributes = splitText(line.substr(equals + 1), "#|", {false, true});
    return parsed;
}

}  // namespace tolvane::lists
