#include "service/web/query_deadline.h"

namespace tolvane::web {

QueryDeadline::QueryDeadline(DbConnection& connection, std::chrono::milliseconds limit)
    : connection_(connection),
      watchdog_([this, deadline = std::chrono::steady_clock::now() + limit] { watch(deadline); }) {
    // A watchdog before this one (the export's page before) may have fired
    // after its query ended; its cancel is not this query's.
    connection_.clearCancel();
}

QueryDeadline::~QueryDeadline() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        done_ = true;
    }
    finished_.notify_all();
    watchdog_.join();
}

void QueryDeadline::watch(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    if (finished_.wait_until(guard, deadline, [this] { return done_; })) return;
    expired_ = true;
    do {
        connection_.cancel();
    } while (!finished_.wait_for(guard, std::chrono::milliseconds(200), [this] { return done_; }));
}

}  // namespace tolvane::web
