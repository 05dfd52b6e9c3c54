#pragma once
// How far the database holds the record journal. The truth is a row of the
// database, written in the same transaction as the records, so a crash
// between the commit and anything after it can never store a record twice.
// A file in the journal folder keeps a hint for when that row is missing
// (a new database, a renamed journal id).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "utility/db/db_connection.h"

namespace tolvane::store {

// The hint file; 0 when there is none.
std::uint64_t readConfirmedPosition(const std::string& journalFolder);
// Replaces the hint; a failure only costs a look at the database row.
void writeConfirmedPosition(const std::string& journalFolder, std::uint64_t position);

// The name of this journal folder's entries: made at random the first time
// and kept in the folder, so a service started again on it carries on its own
// position, and a copy of its id on another host is told apart.
std::string journalName(const std::string& journalFolder);

// Creates the position table when it is missing (committed at once).
void ensureJournalPositionTable(DbConnection& connection);
// The journal's row, inside the caller's transaction; nothing when there is none.
std::optional<std::uint64_t> databasePosition(DbConnection& connection, const std::string& journalId);
// Sets the row, inside the caller's transaction. `afterInsert` runs once the
// row is sent, its statement still open (a seam for tests).
void storeDatabasePosition(DbConnection& connection, const std::string& journalId, std::uint64_t position,
                           const std::function<void()>& afterInsert = {});

}  // namespace tolvane::store
