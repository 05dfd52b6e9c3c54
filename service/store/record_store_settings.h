#pragma once

#include <string>

// What the record store needs from the settings.
struct RecordStoreSettings {
    int saveType = 1;              // 0 none, 1 database, 2 web report per record
    std::string format;            // "xml" or "txt": a record file per record
    std::string xmlFormat;         // template of the XML record file
    std::string dataDirectory;     // prefix of the record files
    int bufferSize = 20;           // records that make a batch
    int notSaveRepeatTime = 0;     // seconds; 0 off
    bool timeAsText = true;        // isStrTime
    std::string saveRecordUrl;     // template of save type 2
    bool parseImage = true;
    bool convertImage = true;
    int appId = 0;
    int databaseIndex = 0;         // app<id>/db
    std::string insertSql;         // empty: "sqlstr" of the settings, read at first use
};

// From the configuration; the snapshot values come from the caller.
RecordStoreSettings loadRecordStoreSettings(int saveType, const std::string& format, const std::string& xmlFormat,
                                            const std::string& dataDirectory);
