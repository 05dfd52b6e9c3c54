#pragma once
// Process-wide access to INI files on disk. Each file's parsed copy is kept
// and read again only when the file changes (modification time, size or
// inode), so reading a key at every use stays cheap while edits made by hand
// still take effect. Writes are serialised within the process by one lock
// and across processes by an flock on "<file>.lock" beside the file (the
// service and tolview both write config.ini); each write reads the file
// afresh under both and replaces it atomically through a temporary file of
// its own, so a crash mid-write never leaves it truncated and no writer
// undoes another's change.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utility/config/ini_document.h"

// Any thread. writeLock serialises writes (read, edit, replace); cacheLock
// guards the parsed copies; a write takes writeLock, then the file's flock,
// then cacheLock. Nothing
// here logs or calls out under them, so they may be taken under any lock but
// the run-log lock. Documents handed out are immutable and shared.
class IniStore {
public:
    static IniStore& instance();

    // Current content of the file; null when it does not exist or cannot be read.
    std::shared_ptr<const IniDocument> load(const std::string& gbkPath);

    // Sets one value and replaces the file. False when the file cannot be
    // written, or when the entry would not read back as written (then
    // `refused` says why and the file is untouched).
    bool write(const std::string& gbkPath, std::string_view section, std::string_view key,
               std::string_view value, std::string* refused = nullptr);

    // Sets several keys of one section in a single replacement of the file:
    // values that belong together (a cursor and its count) are never found
    // half written. Refused as a whole when any entry would be refused.
    bool write(const std::string& gbkPath, std::string_view section,
               const std::vector<std::pair<std::string, std::string>>& entries, std::string* refused = nullptr);

private:
    IniStore() = default;
    struct Impl;
    Impl& impl();
};
