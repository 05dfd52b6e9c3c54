#pragma once

#include <string>
#include <vector>

// Attributes of a number's list entry (0-20); empty text when the number has
// no entry or the index is out of range.
class PersonLookup {
public:
    virtual ~PersonLookup() = default;
    virtual std::string attribute(const std::string& number, int index) = 0;
    // Several attributes of one number, in the order of `indexes`.
    virtual std::vector<std::string> attributes(const std::string& number, const std::vector<int>& indexes) {
        std::vector<std::string> values;
        values.reserve(indexes.size());
        for (int index : indexes) values.push_back(attribute(number, index));
        return values;
    }
};

// Until lists are loaded every attribute reads empty.
class NoPersonLookup : public PersonLookup {
public:
    std::string attribute(const std::string&, int) override { return std::string(); }
};
