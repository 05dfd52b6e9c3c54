/*
 * Reads the query dialog's settings from the given file on every call, each key with its own
 * default when it is absent. The application id is read first because it names the section that
 * holds the database index: with appid 3 the index comes from app3/db, and that index then selects
 * the db<N> section for the two statements.
 */
#include "query-tool/model/query_settings.h"

#include "utility/text/text_split.h"

QuerySettings loadQuerySettings(std::string_view path) {
    QuerySettings s;
    const int appId = readInt("app", "appid", 0, path);
    s.databaseIndex = readInt("app" + std::to_string(appId), "db", 0, path);
    s.loadSql = readAppString("db", "loadstr", "", s.databaseIndex, 10240, path);
    s.deleteSql = readAppString("db", "delstr", "", s.databaseIndex, 10240, path);
    // Empty pieces stay: each keeps its column's default title.
    s.columnAlias = splitText(readString("data", "query-column-alias", "", 4096, path), ";", SplitOptions{false, true});
    s.parseImage = readInt("data", "parse-image", 1, path);
    s.convertImage = readInt("data", "convert-image", 1, path) != 0;
    s.birthdayAsOrg = readInt("common", "birthday-as-org", 0, path) != 0;
    s.keyIn = readString("common", "key-in", "", 1024, path);
    s.keyOut = readString("common", "key-out", "", 1024, path);
    // Protection stays on unless the key is explicitly 0.
    s.deleteProtected = readInt("common", "enable-xstr2", 1, path) != 0;
    s.numberTabPrefix = readInt("data", "excel-idno-tab-prefix", 1, path) != 0;
    return s;
}

std::string storedPasswordDigest(std::string_view path) { return readString("db", "xstr2", "", 1024, path); }

bool storePasswordDigest(const std::string& digest, std::string_view path) {
    return writeString("db", "xstr2", digest, path);
}
