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
// False when the file cannot be opened (errno tells why).
bool loadListFile(KeySet& keys, const std::string& path, const ConversionMap& conversion, AttributeTable& attributes);

// A query on its own connection; the current time is bound to its first two
// placeholders; columns: key, then the values of attributes 14, 15 and 9.
// False when the connection or the query failed (logged); an empty query or
// connection string loads nothing and is no failure.
bool loadListFromDatabase(KeySet& keys, const std::string& sql, const std::string& connectionString,
                          const ConversionMap& conversion, AttributeTable& attributes);

}  // namespace tolvane::lists
