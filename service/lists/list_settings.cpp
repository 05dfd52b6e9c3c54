#include "service/lists/list_settings.h"

#include "utility/db/connection_pool.h"

namespace {

std::string connectionString(int appId, const char* plainKey, const char* scrambledKey, std::string_view path) {
    const std::string scrambled = readAppString("db", scrambledKey, "", appId, 10240, path);
    if (!scrambled.empty()) return ConnectionPool::descramble(scrambled);
    return readAppString("db", plainKey, "", appId, 10240, path);
}

ConversionMap conversionMap(const char* section, const char* key, std::string_view path) {
    return parseConversionMap(readString(section, key, "", 1024, path));
}

}  // namespace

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

ListReloadSettings loadListReloadSettings(std::string_view path) {
    ListReloadSettings s;
    s.updownEnabled = readInt("updown", "enabled", 0, path) != 0;
    s.whiteFile = conversionMap("common", "convert-whiltefile", path);
    s.whiteNetworkFile = conversionMap("common", "convert-netwhiltefile", path);
    s.blackFile = conversionMap("common", "convert-blackfile", path);
    s.blackNetworkFile = conversionMap("common", "convert-netblackfile", path);
    s.whiteDb = conversionMap("db", "convert-white", path);
    s.whiteDb2 = conversionMap("db", "convert-white2", path);
    s.blackDb = conversionMap("db", "convert-black", path);
    return s;
}

std::string loadGlobalIds(std::string_view path) { return readString("app2", "globalIds", "", 10240, path); }

void saveGlobalIds(const std::string& text, std::string_view path) { writeString("app2", "globalIds", text, path); }

OneTimeListSettings loadOneTimeListSettings(std::string_view path) {
    OneTimeListSettings s;
    s.code = readString("app2", "code", "", 1024, path);
    s.urlTemplate = readString("app2", "white-url", "", 10240, path);
    s.globalIds = loadGlobalIds(path);
    return s;
}

int maxGlobalIds(std::string_view path) { return readInt("common", "max-global-ids", 10000, path); }
