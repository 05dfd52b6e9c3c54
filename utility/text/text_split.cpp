/*
 * Trims and splits text byte-wise on caller-given sets of bytes.
 */
#include "utility/text/text_split.h"

const char* const kTrimCharacters = " \t\r\n\v\f\a\b";
const char* const kLineBlanks = " \t\r\n";

std::string_view trimmedView(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    // All-blank or empty text gives an empty view; otherwise a last non-blank exists, so the
    // length cannot underflow.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string trimText(std::string_view text, std::string_view blanks) { return std::string(trimmedView(text, blanks)); }

std::vector<std::string> splitText(std::string_view text, std::string_view delimiters,
                                   SplitOptions options) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // "<=" lets a text ending in a delimiter yield a final empty piece with keepEmpty: "a,,b," on
    // "," gives "a", "", "b", "", and without keepEmpty "a", "b".
    while (start <= text.size()) {
        std::size_t at = text.find_first_of(delimiters, start);
        std::size_t end = at == std::string_view::npos ? text.size() : at;
        if (end > start || options.keepEmpty) pieces.emplace_back(text.substr(start, end - start));
        if (at == std::string_view::npos) break;
        if (options.keepDelimiters) pieces.emplace_back(1, text[at]);
        start = at + 1;
    }
    return pieces;
}
