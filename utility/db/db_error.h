#pragma once

#include <stdexcept>
#include <string>

// A database failure: the driver's message, the statement and the
// placeholder involved.
class DbError : public std::runtime_error {
public:
    DbError(std::string message, std::string sqlText, std::string varInfo, std::string sqlState = "")
        : std::runtime_error(message), message(std::move(message)), sqlText(std::move(sqlText)),
          varInfo(std::move(varInfo)), sqlState(std::move(sqlState)) {}

    // The link to the database is gone (or never came up), as opposed to
    // this statement or these values being refused.
    bool connectionLost() const;

    std::string message;
    std::string sqlText;
    std::string varInfo;
    std::string sqlState;
};

// The report every database caller logs:
// "Exception Handled at <file>:<line>", "MESSAGE: ", "SQLTEXT: ", "VARINFO: ".
std::string exceptionReport(const char* file, int line, const DbError& error);
