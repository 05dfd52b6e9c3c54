#pragma once
// One unit of database work, as the record store hands it to the database
// workers. Its own small library below both, so the store does not link the
// worker pools to name it.

#include <functional>

namespace tolvane::workers {

// A record batch bound to the writer that stores it. It runs once, on a
// database worker, or at once on the thread that hands it over when no
// workers run; it owns its batch.
struct DatabaseJob {
    std::function<void()> run;
};

}  // namespace tolvane::workers
