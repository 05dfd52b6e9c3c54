#pragma once
// Process-wide access to INI files on disk. Each file's parsed copy is kept
// and read again only when the file changes (modification time, size or
// inode), so reading a key at every use stays cheap while edits made by hand
// still take effect. Writes are serialised by one lock and replace the file
// atomically, so a crash mid-write never leaves it truncated.

#include <memory>
#include <string>
#include <string_view>

#include "utility/config/ini_document.h"

// Any thread. writeLock serialises writes (read, edit, replace); cacheLock
// guards the parsed copies; a write takes writeLock, then cacheLock. Nothing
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

private:
    IniStore() = default;
    struct Impl;
    Impl& impl();
};
