#pragma once

#include <string>
#include <vector>

#include "utility/record/swipe_record.h"

namespace tolvane::store {

// Records stored between two times ("%Y-%m-%d %H:%M:%S"), read with the
// "loadstr" query of section "db" on database index 0. Each record's photo is
// written to ./tmp/<number>.<jpg|bmp|wlt>. Records read before an error are
// kept.
std::vector<SwipeRecord> loadRecords(const std::string& from, const std::string& to,
                                     const std::string& nameFilter = "", const std::string& numberFilter = "");

// The same with the query given.
std::vector<SwipeRecord> loadRecordsWith(const std::string& queryText, const std::string& from, const std::string& to,
                                         const std::string& nameFilter, const std::string& numberFilter);

}  // namespace tolvane::store
