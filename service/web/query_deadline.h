#pragma once
// A time limit for one console query: when it passes, a watchdog cancels the
// connection's statement (SQLCancel, which both SQLite's driver and
// PostgreSQL's obey; SQLite's ignores a statement's query time-out), so a
// query the database takes too long over ends with an error instead of
// holding its client and its connection.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "utility/db/db_connection.h"

namespace tolvane::web {

// Threads: made and destroyed by the console connection thread that runs the
// query; its own watchdog thread waits out the limit and cancels, again every
// 200 ms until the query gives up (a cancel that falls between two calls of
// the driver is lost on SQLite). lock_ guards done_. Borrows the connection,
// which outlives it; the destructor stops and joins the watchdog.
class QueryDeadline {
public:
    QueryDeadline(DbConnection& connection, std::chrono::milliseconds limit);
    ~QueryDeadline();
    QueryDeadline(const QueryDeadline&) = delete;
    QueryDeadline& operator=(const QueryDeadline&) = delete;

    // True once the limit passed and the query was cancelled.
    bool expired() const { return expired_.load(); }

private:
    void watch(std::chrono::steady_clock::time_point deadline);

    DbConnection& connection_;
    std::mutex lock_;
    std::condition_variable finished_;
    bool done_ = false;
    std::atomic<bool> expired_{false};
    std::thread watchdog_;  // last: it uses the members above
};

}  // namespace tolvane::web
