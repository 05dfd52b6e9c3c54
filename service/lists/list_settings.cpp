/*
 * Reads the list sources, conversion maps, global ids and one-time list settings from the settings
 * file, filling each struct key by key with its default where a key is unset. The db keys go
 * through the app-specific readers, and a connection string prefers its scrambled key over its
 * plain one.
 */
#include "service/lists/list_settings.h"

#include <cctype>

#include "utility/db/connection_pool.h"

namespace tolvane::lists {

namespace {

// "YYYY-MM-DD hh:mm:ss": anything else would break the rights record it goes into.
bool isRecordTime(const std::string& text) {
    // Every 'd' stands for a digit and every other character must match as it is; only the shape
    // is checked, not whether the digits make a real time.
    const char* const form = "dddd-dd-dd dd:dd:dd";
    if (text.size() != std::char_traits<char>::length(form)) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) return false;
    return true;
}

std::string connectionString(int appId, const char* plainKey, const char* scrambledKey, std::string_view path) {
    const std::string scrambled = readAppString("db", scrambledKey, "", appId, 10240, path);
    // A set scrambled key wins and is descrambled; the plain key is read only when the scrambled
    // one is empty or unset.
    if (!scrambled.empty()) return ConnectionPool::descramble(scrambled);
    return readAppString("db", plainKey, "", appId, 10240, path);
}

// Sites put the conversions beside their list sources, so besides its own
// section a key is looked for in db<appId>, then db; the first set wins.
ConversionMap conversionMap(const char* section, const char* key, int appId, std::string_view path) {
    std::string text = readString(section, key, "", 1024, path);
    // An empty value in the section counts as unset and falls through to the db sections.
    if (text.empty()) text = readAppString("db", key, "", appId, 1024, path);
    return parseConversionMap(text);
}

}  // namespace

// The URLs come from common; everything else comes from the db sections.
ListSources loadListSources(int appId, std::string_view path) {
    ListSources s;
    s.whiteUrl = readString("common", "white-url", "", 10240, path);
    s.blackUrl = readString("common", "black-url", "", 10240, path);
    s.enableWhite = readAppInt("db", "enable-white", 1, appId, path) != 0;
    s.enableWhite2 = readAppInt("db", "enable-white2", 1, appId, path) != 0;
    s.enableBlack = readAppInt("db", "enable-black", 1, appId, path) != 0;
    s.sqlWhite = readAppString("db", "sqlwhite", "", appId, 10240, path);
    s.sqlWhite2 = readAppString("db", "sqlwhite2", "", appId, 10240, path);
    s.sqlBlack = readAppString("db", "sqlblack", "", appId, 10240, path);
    s.whiteDb = connectionString(appId, "whitedb", "whitedb-crypt", path);
    s.whiteDb2 = connectionString(appId, "whitedb2", "whitedb-crypt2", path);
    s.blackDb = connectionString(appId, "blackdb", "blackdb-crypt", path);
    return s;
}

ListReloadSettings loadListReloadSettings(int appId, std::string_view path) {
    ListReloadSettings s;
    s.updownEnabled = readInt("updown", "enabled", 0, path) != 0;
    s.whiteFile = conversionMap("common", "convert-whiltefile", appId, path);
    s.whiteNetworkFile = conversionMap("common", "convert-netwhiltefile", appId, path);
    s.blackFile = conversionMap("common", "convert-blackfile", appId, path);
    s.blackNetworkFile = conversionMap("common", "convert-netblackfile", appId, path);
    // The database conversions are read from the db sections only, never from common.
    s.whiteDb = parseConversionMap(readAppString("db", "convert-white", "", appId, 1024, path));
    s.whiteDb2 = parseConversionMap(readAppString("db", "convert-white2", "", appId, 1024, path));
    s.blackDb = parseConversionMap(readAppString("db", "convert-black", "", appId, 1024, path));
    return s;
}

// Whole: common/max-global-ids ids of up to 64 bytes run far past any buffer
// size, and a cut list loses ids and halves one.
std::string loadGlobalIds(std::string_view path) {
    return readString("app2", "globalIds", "", std::string::npos, path);
}

bool saveGlobalIds(const std::string& text, std::string_view path) {
    return writeString("app2", "globalIds", text, path);
}

OneTimeListSettings loadOneTimeListSettings(std::string_view path) {
    OneTimeListSettings s;
    s.code = readString("app2", "code", "", 10240, path);
    s.urlTemplate = readString("app2", "white-url", "", 10240, path);
    s.globalIds = loadGlobalIds(path);
    // The current default is the fallback, so an unset key passes the form check unchanged.
    const std::string expiry = readString("app2", "card-expiry", s.cardExpiry, 1024, path);
    if (isRecordTime(expiry)) s.cardExpiry = expiry;
    return s;
}

// The registry takes a negative value as 0, which admits no id.
int maxGlobalIds(std::string_view path) { return readInt("common", "max-global-ids", 10000, path); }

}  // namespace tolvane::lists
