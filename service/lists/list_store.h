#pragma once
// The white and black lists as the decision side sees them, and the
// attributes of their keys. A reload publishes a new list as an immutable
// snapshot; the first lookup after that adopts it. A lookup never waits for
// a reload, and readers never see a list being changed.

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/lists/list_keys.h"

namespace tolvane::lists {

constexpr int kListAttributeCount = 21;

// Threads: the maintenance thread fills it during a reload (replace,
// setDatabaseValues); message workers and the desk-reader thread read it
// while parsing and deciding swipes (get). lock_ guards table_. Entries change
// in place, not as a snapshot, so a swipe during a reload may see a key's new
// attributes before its new list is adopted, and two gets may straddle a
// change.
class AttributeTable {
public:
    void replace(const std::string& key, std::vector<std::string> attributes);
    // A database row: entries 14, 15 and 9, the others kept.
    void setDatabaseValues(const std::string& key, const std::string& v14, const std::string& v15,
                           const std::string& v9);
    // Empty for a key without attributes or an index outside 0-20.
    std::string get(const std::string& key, int index);
    // Several entries of one key under one lock, straight into their texts:
    // values[i] gets entry indexes[i].
    void get(const std::string& key, const int* indexes, std::string* const* values, std::size_t count);

private:
    std::mutex lock_;
    // Hashed: a swipe looks up several attributes of its number, and the
    // order of the keys is never used.
    std::unordered_map<std::string, std::vector<std::string>> table_;
};

// Threads: the maintenance thread publishes (publish) and counts failed
// reloads (reloadFailed); message workers and the desk-reader thread look
// up (contains, snapshot); the metrics server's thread reads the sizes, the
// publication times and the failures. Each slot's lock guards only its two
// pointers and is held just to swap them; the time and the failures are
// atomics. A published KeySet is immutable and shared by every reader
// holding it, and the last holder frees it.
class ListStore {
public:
    enum Kind { White = 0, Black = 1 };

    // A finished reload: becomes the pending list, replacing an older pending one.
    void publish(Kind kind, KeySet keys);
    // Adopts a pending list first, then looks the key up.
    bool contains(Kind kind, const std::string& key);
    // The current list (adopting a pending one), for checks that walk it.
    std::shared_ptr<const KeySet> snapshot(Kind kind);

    AttributeTable& attributes() { return attributes_; }

    // A reload that kept the previous list because a source failed.
    void reloadFailed(Kind kind) { slots_[kind].failedReloads.fetch_add(1, std::memory_order_relaxed); }

    // For the metrics: the newest list's size (pending or current; adopts
    // nothing), when a reload last published it (0: never; a failed reload
    // publishes nothing) and how many reloads failed.
    std::size_t newestSize(Kind kind);
    std::time_t lastPublished(Kind kind) const { return slots_[kind].published.load(); }
    std::uint64_t failedReloads(Kind kind) const { return slots_[kind].failedReloads.load(std::memory_order_relaxed); }

private:
    struct Slot {
        std::mutex lock;  // held only to swap pointers
        std::shared_ptr<const KeySet> current = std::make_shared<const KeySet>();
        std::shared_ptr<const KeySet> pending;
        std::atomic<std::time_t> published{0};
        std::atomic<std::uint64_t> failedReloads{0};
    };
    std::array<Slot, 2> slots_;
    AttributeTable attributes_;
};

}  // namespace tolvane::lists
