#pragma once
// The console's record export: UTF-8 CSV with a byte-order mark (so
// spreadsheet programs read the Chinese texts), RFC 4180 quoting, and cells
// that a spreadsheet would take for a formula defused.

#include <string>

#include "service/web/records_query.h"

namespace tolvane::web {

// The byte-order mark and the header line.
std::string csvHeader();

// One record's line, ending in CR LF.
std::string csvLine(const StoredRecordRow& row);

// One cell: quoted when it holds a comma, a quote or a line break; a cell
// beginning with =, +, -, @, a tab or a CR gets a leading apostrophe first.
std::string csvCell(const std::string& utf8);

}  // namespace tolvane::web
