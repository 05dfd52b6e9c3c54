#pragma once
// Reading and writing the settings files. Every behaviour switch lives in
// ./config.ini beside the executable; a missing file or key yields the
// caller's default.
//
// Any thread: no state besides the file cache of IniStore.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The main settings file, relative to the program directory.
extern const char* const kConfigFile;

// An absolute path stays as it is; any other is joined to the program directory.
std::string resolveConfigPath(std::string_view path);

int readInt(std::string_view section, std::string_view key, int fallback,
            std::string_view path = kConfigFile);

// Value cut to `bufferSize` - 1 bytes, like a copy into a caller's buffer.
std::string readString(std::string_view section, std::string_view key, std::string_view fallback,
                       std::size_t bufferSize = 1024, std::string_view path = kConfigFile);

// Writes one value; false after printing the failure on the console.
bool writeString(std::string_view section, std::string_view key, std::string_view value,
                std::string_view path = kConfigFile);

// Writes several values of one section in one replacement of the file, all or
// none; false after reporting the failure as writeString does.
bool writeStrings(std::string_view section, const std::vector<std::pair<std::string, std::string>>& entries,
                 std::string_view path = kConfigFile);

// Reads `section` + the decimal application id first ("db" -> "db2"); when
// that yields the default, reads the base section. An override section thus
// only needs the keys that differ.
int readAppInt(std::string_view section, std::string_view key, int fallback, int appId,
               std::string_view path = kConfigFile);
std::string readAppString(std::string_view section, std::string_view key, std::string_view fallback,
                          int appId, std::size_t bufferSize = 1024, std::string_view path = kConfigFile);

// A ";"-separated value as its non-empty, trimmed items.
std::vector<std::string> readListSetting(std::string_view section, std::string_view key,
                                         std::string_view path = kConfigFile);

// A ";"-separated value of "number:text" items. An item without ":" or with
// a non-numeric number is skipped.
std::vector<std::pair<int, std::string>> readPairListSetting(std::string_view section,
                                                             std::string_view key,
                                                             std::string_view path = kConfigFile);
