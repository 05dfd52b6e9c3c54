#include "utility/db/database_status.h"

namespace {

// Errors that say the database could not be reached at all: a connection
// exception (SQLSTATE class 08), or a driver's own text for a link or file it
// cannot open (SQLite reports every fault as HY000).
bool linkFault(const DbError& error) {
    if (error.sqlState.rfind("08", 0) == 0) return true;
    for (const char* sign : {"unable to open database", "server closed the connection", "could not send data",
                             "no connection to the server", "connection refused"})
        if (error.message.find(sign) != std::string::npos) return true;
    return false;
}

}  // namespace

void DatabaseStatus::wrote(std::time_t now) {
    std::lock_guard<std::mutex> guard(lock_);
    current_.state = State::Ok;
    current_.lastSuccess = now;
}

void DatabaseStatus::couldNotConnect(const DbError& error, std::time_t now) { failed(State::Unreachable, error, now); }

void DatabaseStatus::writeFailed(const DbError& error, std::time_t now) {
    failed(linkFault(error) ? State::Unreachable : State::Failing, error, now);
}

void DatabaseStatus::failed(State state, const DbError& error, std::time_t now) {
    Error last{now, error.message, error.sqlState};
    std::lock_guard<std::mutex> guard(lock_);
    current_.state = state;
    current_.lastError = std::move(last);
}

DatabaseStatus::Snapshot DatabaseStatus::snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return current_;
}

const char* DatabaseStatus::name(State state) {
    switch (state) {
    case State::Ok:
        return "ok";
    case State::Unreachable:
        return "unreachable";
    case State::Failing:
        return "failing";
    case State::Unknown:
        break;
    }
    return "unknown";
}
