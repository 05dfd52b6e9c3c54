#pragma once

#include <string>
#include <string_view>

#include "utility/config/config_access.h"
#include "utility/log/capped_folder.h"

namespace tolvane::store {

// What the record store needs from the settings. The "db" keys are read from
// db<appId> first, falling back to "db".
struct RecordStoreSettings {
    int saveType = 1;              // common/save-type snapshot; 0 none, 1 database, 2 web report per record
    std::string format;            // snapshot; "xml" or "txt": a record file per record
    std::string xmlFormat;         // snapshot; template of the XML record file
    std::string dataDirectory;     // snapshot; prefix of the record files
    int bufferSize = 20;           // db/buffer-size, 20; records that make a batch
    int notSaveRepeatTime = 0;     // db/not-save-repeat-time, 0; seconds, 0 off
    bool timeAsText = true;        // db/isStrTime, 1
    std::string saveRecordUrl;     // common/save-rec-url, ""; template of save type 2
    bool parseImage = true;        // data/parse-image, 1
    bool convertImage = true;      // data/convert-image, 1
    int appId = 0;                 // app/appid, read before main
    int databaseIndex = 0;         // app<id>/db, read before main
    std::string insertSql;         // empty: configuredInsertSql, read at first use
    // db/journal, 1: with save type 1, every record is first made durable in
    // this folder of the run folder, and only then acknowledged; empty: off.
    std::string journalFolder;
    // db/journal-id, "<host name>:<run folder>": names this service's row of
    // the database's journal positions (hosts may share one database).
    std::string journalId;
    // net/max-bad-files, net/max-bad-bytes: the identity text files in ./xml
    // are capped as the bad-message files beside them.
    FolderCaps identityFileCaps;
};

// Read at start, when the service builds the record store; the snapshot
// values come from the caller.
RecordStoreSettings loadRecordStoreSettings(int saveType, const std::string& format, const std::string& xmlFormat,
                                            const std::string& dataDirectory, std::string_view path = kConfigFile);

// db/sqlstr (db<appId> first), "": the insert statement when the settings
// give none. The store reads it at its first database write and keeps it
// once it is not empty.
std::string configuredInsertSql(int appId, std::string_view path = kConfigFile);

// mon/handle, 0: the monitor file is written. Read at every database batch,
// so it can be switched while the service runs.
bool monitorFileEnabled(std::string_view path = kConfigFile);

// What creating the tables at start needs; "db" keys from db<appId> first.
struct DatabaseSetupSettings {
    bool enableWhite = false;      // db/enable-white, 0
    bool enableBlack = false;      // db/enable-black, 0
    std::string whiteDsn;          // db/whitedb, ""
    std::string blackDsn;          // db/blackdb, ""
    std::string recordDsn;         // db/dbstr, ""
    std::string createSql;         // db/create-sqlserver-sql, ""; statements separated by ";"
};

// Read at every call; the service calls it once at start.
DatabaseSetupSettings loadDatabaseSetupSettings(int appId, std::string_view path = kConfigFile);

// db/loadstr, "": the query that reads stored records back. Section "db"
// only, whatever the application id. Read at every load.
std::string recordLoadQuery(std::string_view path = kConfigFile);

// How the loader names the photo files it writes.
struct LoadedPhotoSettings {
    bool parseImage = true;        // data/parse-image, 1
    bool convertImage = true;      // data/convert-image, 1
};

// Read once, at the first photo a load writes.
const LoadedPhotoSettings& loadedPhotoSettings();

}  // namespace tolvane::store
