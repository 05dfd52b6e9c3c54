#include "utility/db/db_error.h"

#include "utility/text/ascii_case.h"

namespace {

bool startsWithAny(const std::string& text, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes)
        if (text.rfind(prefix, 0) == 0) return true;
    return false;
}

bool containsAny(const std::string& text, std::initializer_list<const char*> signs) {
    for (const char* sign : signs)
        if (text.find(sign) != std::string::npos) return true;
    return false;
}

}  // namespace

bool isKnownOutage(const std::string& sqlState, const std::string& message) {
    // 08 connection, 40 rollback (serialization, deadlock), 53 resources,
    // 57 operator intervention, 58 system I/O, HYT time-outs.
    if (startsWithAny(sqlState, {"08", "40", "53", "57", "58", "HYT"})) return true;
    if (startsWithAny(sqlState, {"22", "23", "44"})) return false;
    // SQLite's texts for busy, locked, read-only, cannot open, I/O, full,
    // corrupt, and lost links of other drivers: a store fault even when a
    // refusal sign shows up beside it.
    return containsAny(asciiLowercase(message),
                       {"database is locked", "database table is locked", "database is busy", "readonly database",
                        "read-only", "unable to open", "disk i/o error", "disk is full", "database or disk is full",
                        "disk image is malformed", "not a database", "out of memory", "locking protocol",
                        "connect failed", "connection", "could not send data", "server closed"});
}

DbFailure classifyDbFailure(const std::string& sqlState, const std::string& message) {
    if (isKnownOutage(sqlState, message)) return DbFailure::Outage;
    // 22 data exception, 23 integrity constraint, 44 check option.
    if (startsWithAny(sqlState, {"22", "23", "44"})) return DbFailure::Refused;
    // SQLite's texts for constraint, type and size refusals.
    if (containsAny(asciiLowercase(message), {"constraint failed", "datatype mismatch", "string or blob too big", "cannot store"}))
        return DbFailure::Refused;
    return DbFailure::Outage;
}

std::string exceptionReport(const char* file, int line, const DbError& error) {
    return "Exception Handled at " + std::string(file) + ":" + std::to_string(line) + "\nMESSAGE: " + error.message +
           "\nSQLTEXT: " + error.sqlText + "\nVARINFO: " + error.varInfo + "\n";
}
