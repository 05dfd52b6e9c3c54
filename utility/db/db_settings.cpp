/*
 * Reads one database index's pool settings, taking each key from the first section in an ordered
 * list that gives it a value.
 */
#include "utility/db/db_settings.h"

#include <vector>

namespace {

// Index 0 with appId 12 gives db12, db0, db; index 5 gives db5, db; an appId of 0 leaves out the
// first entry.
std::vector<std::string> sectionsFor(int index, int appId) {
    std::vector<std::string> sections;
    if (index == 0 && appId != 0) sections.push_back("db" + std::to_string(appId));
    sections.push_back("db" + std::to_string(index));
    sections.push_back("db");
    return sections;
}

}  // namespace

DbSettings loadDbSettings(int index, int appId, std::string_view path) {
    DbSettings s;
    const std::vector<std::string> sections = sectionsFor(index, appId);
    auto firstInt = [&](const char* key, int fallback) {
        for (const std::string& section : sections) {
            const int value = readInt(section, key, fallback, path);
            // A value equal to the fallback counts as unset, so the search goes on to the next
            // section.
            if (value != fallback) return value;
        }
        return fallback;
    };
    auto firstText = [&](const char* key) {
        for (const std::string& section : sections) {
            std::string value = readString(section, key, "", 10240, path);
            if (!value.empty()) return value;
        }
        return std::string();
    };
    s.poolSize = firstInt("pool-size", s.poolSize);
    s.scrambledDsn = firstText("dbstr-crypt");
    s.dsn = firstText("dbstr");
    return s;
}
