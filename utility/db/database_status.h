#pragma once
// How a database's last write went, for the operators' health view: ok when
// the last write committed, unreachable when no connection could be opened
// (or the link broke), failing when the database answered with an error;
// with the last error (its time, the driver's text, SQLSTATE) and the time of
// the last write that committed.

#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "utility/db/db_error.h"

// Threads: the database workers and the record store's timer thread (record
// writes), any thread whose connection could not be opened (the pool), and
// the console's connection threads (snapshot). lock_ guards every member; it
// is held only to copy them. Owns copies of the texts.
class DatabaseStatus {
public:
    enum class State { Unknown, Ok, Unreachable, Failing };

    struct Error {
        std::time_t time = 0;
        std::string message;  // the driver's text, as it gave it
        std::string sqlState;
    };

    struct Snapshot {
        State state = State::Unknown;  // Unknown until the first write or failed connect
        std::optional<Error> lastError;
        std::time_t lastSuccess = 0;  // 0: never
    };

    // A write committed.
    void wrote(std::time_t now = std::time(nullptr));
    // No connection could be opened.
    void couldNotConnect(const DbError& error, std::time_t now = std::time(nullptr));
    // A write failed: unreachable when the error is the link's, failing otherwise.
    void writeFailed(const DbError& error, std::time_t now = std::time(nullptr));

    Snapshot snapshot() const;

    // "unknown", "ok", "unreachable", "failing".
    static const char* name(State state);

private:
    void failed(State state, const DbError& error, std::time_t now);

    mutable std::mutex lock_;
    Snapshot current_;
};
