#include "service/store/record_store_settings.h"

#include "utility/config/config_access.h"
#include "utility/config/static_settings.h"

RecordStoreSettings loadRecordStoreSettings(int saveType, const std::string& format, const std::string& xmlFormat,
                                            const std::string& dataDirectory) {
    RecordStoreSettings s;
    const int appId = applicationId();
    s.saveType = saveType;
    s.format = format;
    s.xmlFormat = xmlFormat;
    s.dataDirectory = dataDirectory;
    s.bufferSize = readAppInt("db", "buffer-size", 20, appId);
    s.notSaveRepeatTime = readAppInt("db", "not-save-repeat-time", 0, appId);
    s.timeAsText = readAppInt("db", "isStrTime", 1, appId) != 0;
    s.saveRecordUrl = readString("common", "save-rec-url", "", 10240);
    s.parseImage = readInt("data", "parse-image", 1) != 0;
    s.convertImage = readInt("data", "convert-image", 1) != 0;
    s.appId = appId;
    s.databaseIndex = applicationDatabaseFlag();
    return s;
}
