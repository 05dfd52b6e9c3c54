#pragma once

#include "service/lists/list_store.h"
#include "service/messages/person_lookup.h"

namespace tolvane::lists {

// Person data of a swipe from the list attributes. Keeps no state: any
// thread, through the attribute table's lock.
class ListPersonLookup : public messages::PersonLookup {
public:
    explicit ListPersonLookup(ListStore& lists) : lists_(lists) {}
    std::string attribute(const std::string& number, int index) override {
        return lists_.attributes().get(number, index);
    }
    // One look-up for all of a swipe's attributes.
    void attributes(const std::string& number, const int* indexes, std::string* const* values,
                    std::size_t count) override {
        lists_.attributes().get(number, indexes, values, count);
    }

private:
    ListStore& lists_;
};

}  // namespace tolvane::lists
