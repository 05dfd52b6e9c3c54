/*
 * Keeps, per list kind, a current and a pending immutable key set behind a small per-slot lock,
 * plus a locked table of string attributes per key. publish only parks a new set as pending, and
 * snapshot (and contains through it) moves pending into current on the next read. Each reader
 * holds its own shared pointer, so a reload never makes a lookup wait. The attribute table changes
 * in place under one mutex.
 */
#include "service/lists/list_store.h"

namespace tolvane::lists {

void AttributeTable::replace(const std::string& key, std::vector<std::string> attributes) {
    std::lock_guard<std::mutex> guard(lock_);
    table_[key] = std::move(attributes);
}

void AttributeTable::setDatabaseValues(const std::string& key, const std::string& v14, const std::string& v15,
                                       const std::string& v9) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string>& values = table_[key];
    // Entries 9, 14 and 15 are written below, so a key with no entry or a shorter vector is first
    // padded to all 21 with empty strings.
    if (values.size() < kListAttributeCount) values.resize(kListAttributeCount);
    values[14] = v14;
    values[15] = v15;
    values[9] = v9;
}

std::string AttributeTable::get(const std::string& key, int index) {
    // The range test comes before the lock, so a bad index never contends for it.
    if (index < 0 || index >= kListAttributeCount) return std::string();
    std::lock_guard<std::mutex> guard(lock_);
    auto it = table_.find(key);
    if (it == table_.end() || static_cast<std::size_t>(index) >= it->second.size()) return std::string();
    return it->second[static_cast<std::size_t>(index)];
}

void AttributeTable::get(const std::string& key, const int* indexes, std::string* const* values, std::size_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = table_.find(key);
    for (std::size_t i = 0; i < count; ++i) {
        const int index = indexes[i];
        if (it != table_.end() && index >= 0 && index < kListAttributeCount &&
            static_cast<std::size_t>(index) < it->second.size())
            *values[i] = it->second[static_cast<std::size_t>(index)];
        else
            values[i]->clear();
    }
}

void ListStore::publish(Kind kind, KeySet keys) {
    auto published = std::make_shared<const KeySet>(std::move(keys));
    Slot& slot = slots_[kind];
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.pending = std::move(published);
    slot.published = std::time(nullptr);
}

std::size_t ListStore::newestSize(Kind kind) {
    Slot& slot = slots_[kind];
    std::lock_guard<std::mutex> guard(slot.lock);
    // current is never null, because it starts as an empty set and is only ever replaced by a
    // non-null pending one.
    return slot.pending ? slot.pending->size() : slot.current->size();
}

std::shared_ptr<const KeySet> ListStore::snapshot(Kind kind) {
    Slot& slot = slots_[kind];
    std::shared_ptr<const KeySet> replaced;  // freed after the lock, off the swap
    std::lock_guard<std::mutex> guard(slot.lock);
    if (slot.pending) {
        replaced = std::move(slot.current);
        slot.current = std::move(slot.pending);
    }
    return slot.current;
}

// The returned pointer keeps the set alive for the count, even if a later publish and snapshot
// swap it out.
bool ListStore::contains(Kind kind, const std::string& key) { return snapshot(kind)->count(key) != 0; }

}  // namespace tolvane::lists
