/*
 * Keeps how far the database holds the journal in two places: the row of tolvane_journal_position,
 * read and replaced inside the caller's transaction, and a hint file in the journal folder.
 * journalName gives the folder a random name kept in name.txt and joins it with the machine id, so
 * the same folder on another machine yields a different name.
 */
#include "service/store/record_journal_position.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "utility/log/text_file.h"
#include "utility/text/file_name.h"

namespace tolvane::store {

namespace {

std::string hintPath(const std::string& folder) { return folder + "/confirmed.txt"; }
std::string namePath(const std::string& folder) { return folder + "/name.txt"; }

std::string firstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

}  // namespace

std::uint64_t readConfirmedPosition(const std::string& journalFolder) {
    const std::string text = readWholeFile(hintPath(journalFolder));
    // strtoull stops at the first non-digit, so the trailing newline is ignored and text without
    // leading digits gives 0.
    return std::strtoull(text.c_str(), nullptr, 10);
}

void writeConfirmedPosition(const std::string& journalFolder, std::uint64_t position) {
    const std::string path = hintPath(journalFolder);
    // The new hint goes to a side file that is renamed over the old one only when that write
    // succeeded, so a failed write leaves the previous hint in place.
    if (writeTextFile(path + ".new", std::to_string(position) + "\n", "wb")) renameFile(path + ".new", path);
}

std::string journalName(const std::string& journalFolder) {
    std::string name = firstLine(readWholeFile(namePath(journalFolder)));
    if (name.empty()) {
        std::random_device random;
        char made[40];
        // Four random 32-bit values, eight hex digits each, make a 32-character name that fits in
        // made[40].
        std::snprintf(made, sizeof made, "%08x%08x%08x%08x", random(), random(), random(), random());
        name = made;
        // Unsaved, it still serves this run; the next run then counts as another journal.
        replaceFileWhole(namePath(journalFolder), name + "\n");
    }
    // A folder copied with a machine's image to another machine is another journal there.
    return name + "@" + firstLine(readWholeFile("/etc/machine-id"));
}

void ensureJournalPositionTable(DbConnection& connection) {
    DbStream create(connection,
                    "CREATE TABLE IF NOT EXISTS tolvane_journal_position "
                    "(journal_id VARCHAR(200) PRIMARY KEY, position BIGINT NOT NULL)");
    connection.commit();
}

std::optional<std::uint64_t> databasePosition(DbConnection& connection, const std::string& journalId) {
    DbStream query(connection, "SELECT position FROM tolvane_journal_position WHERE journal_id = :id<char[256]>");
    query << journalId;
    if (query.eof()) return std::nullopt;
    long long position = 0;
    query >> position;
    // A negative stored value reads as 0.
    return static_cast<std::uint64_t>(position < 0 ? 0 : position);
}

void storeDatabasePosition(DbConnection& connection, const std::string& journalId, std::uint64_t position,
                           const std::function<void()>& afterInsert) {
    {
        // Deleting and then inserting sets the row whether or not it existed before, with no
        // separate check.
        DbStream remove(connection, "DELETE FROM tolvane_journal_position WHERE journal_id = :id<char[256]>");
        remove << journalId;
    }
    DbStream insert(connection,
                    "INSERT INTO tolvane_journal_position (journal_id, position) VALUES (:id<char[256]>, :pos<bigint>)");
    insert << journalId << static_cast<long long>(position);
    if (afterInsert) afterInsert();
}

}  // namespace tolvane::store
