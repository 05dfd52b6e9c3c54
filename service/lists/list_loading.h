#pragma once
// Filling a key set from a list file or a database query.

#include <cstddef>
#include <string>

#include "service/lists/list_keys.h"
#include "service/lists/list_store.h"

namespace tolvane::lists {

// The bytes of a list line that count; a longer line's rest is passed over.
constexpr std::size_t kListLineLimit = 1023;

// Lines of at most kListLineLimit bytes, each up to a zero byte.
// Returns 0, or -1 when the file cannot be opened.
int loadListFile(KeySet& keys, const std::string& path, const ConversionMap& conversion, AttributeTable& attributes);

// A query on its own connection; the current time is bound to its first two
// placeholders; columns: key, then the values of attributes 14, 15 and 9.
// Returns 0 (also when the query or the connection string is empty), or -1.
int loadListFromDatabase(KeySet& keys, const std::string& sql, const std::string& connectionString,
                         const ConversionMap& conversion, AttributeTable& attributes);

}  // namespace tolvane::lists
