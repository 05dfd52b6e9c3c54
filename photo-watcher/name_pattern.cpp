#include "photo-watcher/name_pattern.h"

bool matchesNamePattern(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    // Where the last "*" was seen and the name position it is stretched to.
    std::size_t starAt = std::string_view::npos;
    std::size_t stretchedTo = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            starAt = p;
            stretchedTo = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starAt != std::string_view::npos) {
            // Let the last "*" take one more character and try again from there.
            p = starAt;
            n = ++stretchedTo;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}
