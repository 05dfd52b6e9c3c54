#pragma once

#include <string>
#include <string_view>

#include "service/messages/message_settings.h"
#include "utility/config/config_access.h"

namespace tolvane::reports {

// The board-id command as shipped: id 10001 gives setId=10001;setIp=192.168.0.101.
extern const char* const kDefaultBoardIdCommand;

// What the asynchronous report handling needs.
struct ReportSettings {
    // Given by the coordinator from what it read at start.
    int devVersion = 1;           // common/dev-version
    int deviceAdminPort = 65534;  // net/dev-admin-port
    // Read when the handler is built, at start.
    messages::SwipeParseSettings parse;
    bool saveBadPackages = true;                    // net/save-bad-package
    FolderCaps badFileCaps;                         // net/max-bad-files, net/max-bad-bytes
    bool boardIdsEnabled = false;                   // common/enable-allocId
    std::string boardIdCommand = kDefaultBoardIdCommand;  // common/allocId-resp-cmd
    int appId = 0;                                  // app/appid: 2 keeps uploaded records for the app2 upload
    // Not configurable: a board that has no id yet listens on the admin port.
    int boardIdCommandPort = 65534;
};
ReportSettings loadReportSettings(std::string_view path = kConfigFile);

// common/save-asyn-rec, read at every use: 1 keeps every uploaded record, 2
// only those the controller marks with record flag 1, anything else none.
int uploadedRecordSaving(std::string_view path = kConfigFile);

// common/allocId: the last board id handed out, read at every allocation and
// written back at once. The write returns false when the file could not be
// written.
int lastBoardId(std::string_view path = kConfigFile);
bool storeLastBoardId(int id, std::string_view path = kConfigFile);

}  // namespace tolvane::reports
