#pragma once

#include <string>

// Attributes of a number's list entry (0-20); empty text when the number has
// no entry or the index is out of range.
class PersonLookup {
public:
    virtual ~PersonLookup() = default;
    virtual std::string attribute(const std::string& number, int index) = 0;
};

// Until lists are loaded every attribute reads empty.
class NoPersonLookup : public PersonLookup {
public:
    std::string attribute(const std::string&, int) override { return std::string(); }
};
