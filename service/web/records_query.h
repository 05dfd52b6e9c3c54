#pragma once
// The console's record history: the stored records of the shipped `records`
// table (its id, the record store's columns and the photo), newest first,
// paged by the id, with bound parameters only.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "utility/db/db_connection.h"
#include "utility/record/swipe_record.h"

namespace tolvane::web {

constexpr int kMaxRecordsPage = 500;
constexpr int kDefaultRecordsPage = 100;

struct RecordsFilter {
    std::string from;    // "YYYY-MM-DD HH:MM:SS", empty: no bound
    std::string to;      // likewise; a date alone ends at 23:59:59
    std::string name;    // GBK, exact
    std::string number;  // GBK, exact
    std::string device;  // GBK, a part of the record's device text
    std::optional<bool> passed;        // outcome=pass|refuse, by the effective verdict
    int limit = kDefaultRecordsPage;   // 1 .. kMaxRecordsPage
    std::optional<long long> cursor;   // only ids below it
};

struct ParameterError {
    std::string parameter;
    std::string message;  // English, for the JSON error
};

// The query string's parameters (UTF-8, already URL-decoded) to a filter;
// the first bad one is named. Unknown parameters are refused too, so a typo
// does not pass as "no filter".
std::variant<RecordsFilter, ParameterError> parseRecordsFilter(const std::map<std::string, std::string>& params);

// A record id as a path or the cursor gives it: digits only, 1 or more.
std::optional<long long> parseRecordId(const std::string& text);

struct StoredRecordRow {
    long long id = 0;
    SwipeRecord record;
    bool hasPhoto = false;
};

struct RecordsPage {
    std::vector<StoredRecordRow> rows;
    std::optional<long long> nextCursor;  // set when older rows may match
};

// At most `filter.limit` matching rows; at most `scanCap` rows are read, so
// an outcome filter that matches little cannot keep the query going (the
// cursor then points past what was read). Throws DbError.
RecordsPage queryRecords(DbConnection& connection, const RecordsFilter& filter, int scanCap = 5000);

// One record by its id; none when there is no such row. Throws DbError.
std::optional<StoredRecordRow> recordById(DbConnection& connection, long long id);

// The stored photo (JPEG bytes) of a record; none without a row or a photo.
std::optional<std::string> recordPhoto(DbConnection& connection, long long id);

}  // namespace tolvane::web
