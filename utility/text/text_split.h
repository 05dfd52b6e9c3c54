#pragma once

#include <string>
#include <string_view>
#include <vector>

// The blanks trimText removes by default: space, tab, CR, LF, VT, FF, BEL and
// BS (what hand-edited settings files and old tools leave around a value).
extern const char* const kTrimCharacters;
// Only space, tab, CR and LF: for text that is checked after trimming, where
// any other control byte at an edge must make it invalid rather than vanish.
extern const char* const kLineBlanks;

// `text` without the `blanks` bytes at either end. Every blank is below 0x21,
// and GBK never uses such a byte inside a double-byte character, so trimming
// never cuts one; the double-byte blank (A1 A1) is text and is kept.
std::string trimText(std::string_view text, std::string_view blanks = kTrimCharacters);
// The same, as a view into `text` (no copy; valid while `text` is).
std::string_view trimmedView(std::string_view text, std::string_view blanks = kTrimCharacters);

struct SplitOptions {
    bool keepDelimiters = false;  // each delimiter becomes a piece of its own
    bool keepEmpty = false;       // keep empty pieces between adjacent delimiters
};

// Splits at any of the characters in `delimiters`, byte-wise.
std::vector<std::string> splitText(std::string_view text, std::string_view delimiters,
                                   SplitOptions options = {});
