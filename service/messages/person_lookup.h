#pragma once

#include <cstddef>
#include <string>

namespace tolvane::messages {

// Attributes of a number's list entry (0-20); empty text when the number has
// no entry or the index is out of range.
class PersonLookup {
public:
    virtual ~PersonLookup() = default;
    virtual std::string attribute(const std::string& number, int index) = 0;
    // Several attributes of one number straight into their texts: values[i]
    // gets attribute indexes[i]. `number` is none of the values.
    virtual void attributes(const std::string& number, const int* indexes, std::string* const* values,
                            std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) *values[i] = attribute(number, indexes[i]);
    }
};

// Until lists are loaded every attribute reads empty.
class NoPersonLookup : public PersonLookup {
public:
    std::string attribute(const std::string&, int) override { return std::string(); }
};

}  // namespace tolvane::messages
