/*
 * Reads the record store's settings from the configuration file into plain structs that the store,
 * the database setup and the loader use. Each function reads the file again when called, except
 * loadedPhotoSettings, which reads only once.
 */
#include "service/store/record_store_settings.h"

#include <unistd.h>

#include "utility/config/static_settings.h"
#include "utility/log/capped_folder_settings.h"
#include "utility/process/program_directory.h"

namespace tolvane::store {

RecordStoreSettings loadRecordStoreSettings(int saveType, const std::string& format, const std::string& xmlFormat,
                                            const std::string& dataDirectory, std::string_view path) {
    RecordStoreSettings s;
    const int appId = applicationId();
    s.saveType = saveType;
    s.format = format;
    s.xmlFormat = xmlFormat;
    s.dataDirectory = dataDirectory;
    s.bufferSize = readAppInt("db", "buffer-size", 20, appId, path);
    s.notSaveRepeatTime = readAppInt("db", "not-save-repeat-time", 0, appId, path);
    s.timeAsText = readAppInt("db", "isStrTime", 1, appId, path) != 0;
    s.saveRecordUrl = readString("common", "save-rec-url", "", 10240, path);
    s.parseImage = readInt("data", "parse-image", 1, path) != 0;
    s.convertImage = readInt("data", "convert-image", 1, path) != 0;
    s.appId = appId;
    s.databaseIndex = applicationDatabaseFlag();
    // The journal folder stays empty, and the journal off, unless the save type is 1 (database)
    // and db/journal is nonzero.
    if (saveType == 1 && readAppInt("db", "journal", 1, appId, path) != 0) s.journalFolder = "./journal";
    // The buffer starts zero-filled and gethostname gets one byte less than its size, so the last
    // byte stays zero and the name is terminated even if it is cut short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    s.identityFileCaps = loadBadFileCaps(path);
    // Host name plus run folder makes the default id differ for two services on one host in
    // different folders.
    s.journalId = readAppString("db", "journal-id", std::string(host) + ":" + programDirectory(), appId, 200, path);
    return s;
}

std::string configuredInsertSql(int appId, std::string_view path) {
    return readAppString("db", "sqlstr", "", appId, 10240, path);
}

bool monitorFileEnabled(std::string_view path) { return readInt("mon", "handle", 0, path) != 0; }

DatabaseSetupSettings loadDatabaseSetupSettings(int appId, std::string_view path) {
    DatabaseSetupSettings s;
    s.enableWhite = readAppInt("db", "enable-white", 0, appId, path) != 0;
    s.enableBlack = readAppInt("db", "enable-black", 0, appId, path) != 0;
    s.whiteDsn = readAppString("db", "whitedb", "", appId, 10240, path);
    s.blackDsn = readAppString("db", "blackdb", "", appId, 10240, path);
    s.recordDsn = readAppString("db", "dbstr", "", appId, 10240, path);
    s.createSql = readAppString("db", "create-sqlserver-sql", "", appId, 10240, path);
    return s;
}

std::string recordLoadQuery(std::string_view path) { return readString("db", "loadstr", "", 10240, path); }

// The function-local static is built once, on the first call, and C++ makes that first build
// thread-safe. Later changes to data/parse-image or data/convert-image are not seen.
const LoadedPhotoSettings& loadedPhotoSettings() {
    static const LoadedPhotoSettings once{readInt("data", "parse-image", 1) != 0,
                                          readInt("data", "convert-image", 1) != 0};
    return once;
}

}  // namespace tolvane::store
