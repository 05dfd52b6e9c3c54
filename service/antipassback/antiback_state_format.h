#pragma once
// The text of the area server's state files: one INI section ("pos" in
// antiback.ini, "remain" in remain.ini) of lines "card key=integer". Read
// the private-profile way: section names compare without regard to ASCII
// case, blanks around keys and values are trimmed, lines from ";" are
// comments, the first entry of a key wins. Written back as the section
// alone, keys in order, in the line ending the file had.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::antipassback {

struct StateFileText {
    std::vector<std::pair<std::string, int>> entries;  // in file order, each key once
    std::string lineEnd = "\n";
};

// `fallback` is the value of an entry that holds no integer.
StateFileText parseStateFile(std::string_view bytes, std::string_view section, int fallback);

std::string formatStateFile(std::string_view section, const std::map<std::string, std::string>& entries,
                            const std::string& lineEnd);

}  // namespace tolvane::antipassback
