/*
 * Reads and writes settings through the process-wide IniStore. Every read resolves the path
 * against the program directory, loads the cached parsed document and looks the key up, giving the
 * caller's fallback for a missing file or key. The int, cut-to-size string, list and number:text
 * pair readers are built on readInt and readString, and the application readers try a section
 * suffixed with the id before the plain section. Every write goes through writeStrings, which
 * either has IniStore replace the file or reports why not: a refused entry in the run log, any
 * other failure on stdout.
 */
#include "utility/config/config_access.h"

#include <cstdio>

#include "utility/config/ini_store.h"
#include "utility/process/program_directory.h"
#include "utility/log/run_log.h"
#include "utility/text/charset.h"
#include "utility/text/printable_text.h"
#include "utility/text/text_split.h"

const char* const kConfigFile = "./config.ini";

// Only a leading '/' counts as absolute; the default "./config.ini" becomes "<program
// directory>/./config.ini".
std::string resolveConfigPath(std::string_view path) {
    if (!path.empty() && path[0] == '/') return std::string(path);
    return programDirectory() + "/" + std::string(path);
}

namespace {

// A missing or unreadable file (null document) and a missing key both give nullopt, so callers
// treat them alike.
std::optional<std::string> lookup(std::string_view section, std::string_view key, std::string_view path) {
    auto document = IniStore::instance().load(resolveConfigPath(path));
    if (!document) return std::nullopt;
    return document->find(section, key);
}

// The id is appended in decimal with no separator: "db" and 2 give "db2", and -1 gives "db-1".
std::string appSection(std::string_view section, int appId) {
    return std::string(section) + std::to_string(appId);
}

}  // namespace

int readInt(std::string_view section, std::string_view key, int fallback, std::string_view path) {
    auto value = lookup(section, key, path);
    return value ? parseIniInt(*value, fallback) : fallback;
}

std::string readString(std::string_view section, std::string_view key, std::string_view fallback,
                       std::size_t bufferSize, std::string_view path) {
    auto value = lookup(section, key, path);
    std::string text = value ? *value : std::string(fallback);
    // A zero size returns empty, like a buffer with no room even for the terminator; otherwise at
    // most bufferSize - 1 bytes are kept, so the default 1024 keeps 1023.
    if (bufferSize == 0) return std::string();
    if (text.size() > bufferSize - 1) text.resize(bufferSize - 1);
    return text;
}

bool writeString(std::string_view section, std::string_view key, std::string_view value,
                std::string_view path) {
    return writeStrings(section, {{std::string(key), std::string(value)}}, path);
}

bool writeStrings(std::string_view section, const std::vector<std::pair<std::string, std::string>>& entries,
                 std::string_view path) {
    const std::string resolved = resolveConfigPath(path);
    std::string refused;
    if (IniStore::instance().write(resolved, section, entries, &refused)) return true;
    // A non-empty reason means IniStore rejected the batch before touching the file; an empty one
    // means the file could not be read, edited and replaced.
    if (!refused.empty()) {
        std::string keys;
        // Keys are joined with commas, each through printableText, for the single log line.
        for (const auto& entry : entries) keys += (keys.empty() ? "" : ",") + printableText(entry.first);
        // Not under the settings locks: the run log reads its own settings.
        logLine("错误：配置项不能按原样写入（%s），未写，文件=%s，节=%s，键=%s\n", refused.c_str(), resolved.c_str(),
                printableText(section).c_str(), keys.c_str());
        return false;
    }
    // Other failures go to stdout as one line per entry, with file, section, key and value,
    // converted from GBK to UTF-8 for the console.
    std::string lines;
    for (const auto& [key, value] : entries)
        lines += "failed to write ini profile, name=" + resolved + ",app=" + std::string(section) + ",key=" + key +
                 ",value=" + value + "\n";
    std::fputs(gbkToUtf8(lines).c_str(), stdout);
    std::fflush(stdout);
    return false;
}

int readAppInt(std::string_view section, std::string_view key, int fallback, int appId,
               std::string_view path) {
    // The base section is also read when the override holds exactly the fallback: with fallback 0,
    // "port=0" in "db2" and "port=5" in "db" give 5.
    int value = readInt(appSection(section, appId), key, fallback, path);
    return value == fallback ? readInt(section, key, fallback, path) : value;
}

std::string readAppString(std::string_view section, std::string_view key, std::string_view fallback,
                          int appId, std::size_t bufferSize, std::string_view path) {
    std::string value = readString(appSection(section, appId), key, fallback, bufferSize, path);
    return value == fallback ? readString(section, key, fallback, bufferSize, path) : value;
}

std::vector<std::string> readListSetting(std::string_view section, std::string_view key,
                                         std::string_view path) {
    std::vector<std::string> items;
    // The 10240-byte buffer keeps list values of up to 10239 bytes; each ';'-separated piece is
    // trimmed and empty pieces are dropped.
    for (const std::string& piece : splitText(readString(section, key, "", 10240, path), ";")) {
        std::string item = trimText(piece);
        if (!item.empty()) items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::pair<int, std::string>> readPairListSetting(std::string_view section,
                                                             std::string_view key,
                                                             std::string_view path) {
    std::vector<std::pair<int, std::string>> pairs;
    for (const std::string& item : readListSetting(section, key, path)) {
        // Only the first ':' splits, so "3:a:b" gives 3 and "a:b". The number part needs a digit
        // after at most one sign, then parseIniInt reads its leading digits: "+7x:t" gives 7,
        // while "-:t" and "x:t" are skipped.
        std::size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        std::string number = trimText(item.substr(0, colon));
        std::size_t digit = !number.empty() && (number[0] == '-' || number[0] == '+') ? 1 : 0;
        if (digit >= number.size() || number[digit] < '0' || number[digit] > '9') continue;
        pairs.emplace_back(parseIniInt(number, 0), trimText(item.substr(colon + 1)));
    }
    return pairs;
}
