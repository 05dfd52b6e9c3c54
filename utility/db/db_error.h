#pragma once

#include <stdexcept>
#include <string>

// What a failed database call means for the data it carried.
enum class DbFailure {
    Outage,   // the store could not do its work (link, locks, disk, server state): keep the data, try again
    Refused,  // the database refused these values on its own (constraints, data): trying again cannot help
};

// Classifies by SQLSTATE first; drivers that report a generic state (the
// SQLite driver says HY000 for everything) by the native message. Anything
// not recognised as a refusal is an outage, so no data is dropped for it.
DbFailure classifyDbFailure(const std::string& sqlState, const std::string& message);

// True when the state or the native message is a known fault of the store
// (link, locks, disk, server state), rather than an outage only because
// nothing else was recognised.
bool isKnownOutage(const std::string& sqlState, const std::string& message);

// A database failure: the driver's message, the statement and the
// placeholder involved.
class DbError : public std::runtime_error {
public:
    DbError(std::string message, std::string sqlText, std::string varInfo, std::string sqlState = "")
        : std::runtime_error(message), message(std::move(message)), sqlText(std::move(sqlText)),
          varInfo(std::move(varInfo)), sqlState(std::move(sqlState)) {}

    DbFailure failure() const { return classifyDbFailure(sqlState, message); }
    // A fault of the store rather than of the values: the connection is not
    // to be trusted and the data is to be kept.
    bool outage() const { return failure() == DbFailure::Outage; }
    bool knownOutage() const { return isKnownOutage(sqlState, message); }

    std::string message;
    std::string sqlText;
    std::string varInfo;
    std::string sqlState;
};

// The report every database caller logs:
// "Exception Handled at <file>:<line>", "MESSAGE: ", "SQLTEXT: ", "VARINFO: ".
std::string exceptionReport(const char* file, int line, const DbError& error);
