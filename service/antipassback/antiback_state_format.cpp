/*
 * Turns a state file's bytes into the entries of one section with integer values, and turns a
 * key-sorted map back into text holding that section alone, each line ending in the given line
 * end.
 */
#include "service/antipassback/antiback_state_format.h"

#include "utility/config/ini_document.h"

namespace tolvane::antipassback {

StateFileText parseStateFile(std::string_view bytes, std::string_view section, int fallback) {
    const IniDocument document = IniDocument::parse(bytes);
    StateFileText text;
    text.lineEnd = document.lineEnding();
    // Each value goes through parseIniInt, so an entry that holds no integer gets `fallback`
    // instead of being skipped.
    for (const auto& [key, value] : document.entries(section))
        text.entries.emplace_back(key, parseIniInt(value, fallback));
    return text;
}

std::string formatStateFile(std::string_view section, const std::map<std::string, std::string>& entries,
                            const std::string& lineEnd) {
    std::string text = "[" + std::string(section) + "]" + lineEnd;
    for (const auto& [key, value] : entries) text += key + "=" + value + lineEnd;
    return text;
}

}  // namespace tolvane::antipassback
