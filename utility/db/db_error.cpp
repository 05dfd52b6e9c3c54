#include "utility/db/db_error.h"

#include <algorithm>
#include <cctype>

bool DbError::connectionLost() const {
    // 08: connection exceptions; HYT: time-outs; 57P0: server shutting down.
    // A failure without any diagnostic state came from the link, not the statement.
    if (sqlState.empty()) return true;
    if (sqlState.rfind("08", 0) == 0 || sqlState.rfind("HYT", 0) == 0 || sqlState.rfind("57P0", 0) == 0) return true;
    std::string lower = message;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* sign : {"could not connect", "connection refused", "server closed the connection", "no connection",
                             "database is locked", "connection is closed", "could not send data",
                             "connection lost", "terminating connection"})
        if (lower.find(sign) != std::string::npos) return true;
    return false;
}

std::string exceptionReport(const char* file, int line, const DbError& error) {
    return "Exception Handled at " + std::string(file) + ":" + std::to_string(line) + "\nMESSAGE: " + error.message +
           "\nSQLTEXT: " + error.sqlText + "\nVARINFO: " + error.varInfo + "\n";
}
