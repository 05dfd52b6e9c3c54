#pragma once

#include <string>
#include <string_view>
#include <vector>

// Characters removed by trimText: space, tab, CR, LF, VT, FF, BEL and BS.
extern const char* const kTrimCharacters;

std::string trimText(std::string_view text);

struct SplitOptions {
    bool keepDelimiters = false;  // each delimiter becomes a piece of its own
    bool keepEmpty = false;       // keep empty pieces between adjacent delimiters
};

// Splits at any of the characters in `delimiters`, byte-wise.
std::vector<std::string> splitText(std::string_view text, std::string_view delimiters,
                                   SplitOptions options = {});
