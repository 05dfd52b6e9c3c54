#pragma once
// Keys of the white and black lists: how list-file lines and configured key
// conversions are read, and how a key is converted.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane::lists {

using KeySet = std::set<std::string>;

// Key length -> mode, from "8:1;10:0".
using ConversionMap = std::map<int, int>;
ConversionMap parseConversionMap(const std::string& text);

// Mode 0 unchanged; 1 the number's four bytes reversed as ten digits;
// other modes the key padded with zeros to its last ten characters.
std::string convertKey(const std::string& key, const ConversionMap& map);

struct ListLine {
    std::string key;
    std::optional<std::vector<std::string>> attributes;  // the pieces after "="
};

// Comment from ";" on, trimmed, "key=attributes" split at "#" and "|".
// Nothing for an empty line.
std::optional<ListLine> parseListLine(const std::string& line);

}  // namespace tolvane::lists
