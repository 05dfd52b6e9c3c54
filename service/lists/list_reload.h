#pragma once
// The periodic rebuild of both lists from their sources: the list file, a
// downloaded network list and one or two database queries. A list whose
// source fails keeps the previous list in force.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "service/lists/list_settings.h"
#include "service/lists/list_store.h"

namespace tolvane::lists {

// Runs on the maintenance thread. reloadLock_ guards sources_ and keeps two
// reloads from overlapping; it is held through the whole reload (file reads,
// downloads, queries on connections of their own, the sound on failure), and
// lookups never take it.
class ListReloader {
public:
    explicit ListReloader(ListStore& store, std::string configPath = kConfigFile)
        : store_(store), configPath_(std::move(configPath)) {}

    // One white and one black reload, in that order. True when both succeeded.
    bool reloadLists();

    // Runs first in every reload while updown/enabled is set: the updown
    // exchange, which appends the server's users to the white list file.
    void setUpdownStep(std::function<void()> step) { updownStep_ = std::move(step); }

private:
    bool reloadOne(ListStore::Kind kind, const ListReloadSettings& settings);

    ListStore& store_;
    std::string configPath_;
    std::optional<ListSources> sources_;  // read at the first reload
    std::mutex reloadLock_;
    std::function<void()> updownStep_;
};

}  // namespace tolvane::lists
