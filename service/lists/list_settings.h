#pragma once
// The keys of the white and black lists, the global ids and the one-time
// list.

#include <string>
#include <string_view>

#include "service/lists/list_keys.h"
#include "utility/config/config_access.h"

namespace tolvane::lists {

// The sources of both lists. Read once, at the first reload, and kept for the
// life of the service. The db keys are read from db<appId> first, then db.
struct ListSources {
    std::string whiteUrl;        // common/white-url, default none: no network white list
    std::string blackUrl;        // common/black-url, default none
    bool enableWhite = true;     // db/enable-white, default 1
    bool enableWhite2 = true;    // db/enable-white2, default 1
    bool enableBlack = true;     // db/enable-black, default 1
    std::string sqlWhite;        // db/sqlwhite, default none
    std::string whiteDb;         // db/whitedb-crypt descrambled, else db/whitedb; default none
    std::string sqlWhite2;       // db/sqlwhite2, default none
    std::string whiteDb2;        // db/whitedb-crypt2 descrambled, else db/whitedb2; default none
    std::string sqlBlack;        // db/sqlblack, default none
    std::string blackDb;         // db/blackdb-crypt descrambled, else db/blackdb; default none
};
ListSources loadListSources(int appId, std::string_view path = kConfigFile);

// Read at every reload, so edits take effect at the next one. The conversion
// maps are "length:mode;..." (see parseConversionMap), default none. The
// misspelt "whilte" keys are the ones in the field. Each map is looked up
// key by key, the first section that sets it winning: the file maps in
// common, then db<appId>, then db; the database maps in db<appId>, then db.
struct ListReloadSettings {
    bool updownEnabled = false;       // updown/enabled, default 0
    ConversionMap whiteFile;          // common/convert-whiltefile
    ConversionMap whiteNetworkFile;   // common/convert-netwhiltefile
    ConversionMap blackFile;          // common/convert-blackfile
    ConversionMap blackNetworkFile;   // common/convert-netblackfile
    ConversionMap whiteDb;            // db/convert-white
    ConversionMap whiteDb2;           // db/convert-white2
    ConversionMap blackDb;            // db/convert-black
};
ListReloadSettings loadListReloadSettings(int appId, std::string_view path = kConfigFile);

// app2/globalIds, default none: the known global ids, each followed by ";",
// read whole. The registry reads it while it knows no id and writes it when
// it learns one.
std::string loadGlobalIds(std::string_view path = kConfigFile);
// common/max-global-ids, default 10000, read when the registry is built: a
// flood of invented ids must not grow the settings file without end.
int maxGlobalIds(std::string_view path = kConfigFile);
// False when the file was not written (the value refused, or a failed write).
bool saveGlobalIds(const std::string& text, std::string_view path = kConfigFile);

// The app2 one-time white list. Read at each refresh (once, at start).
struct OneTimeListSettings {
    std::string code;         // app2/code (up to 10,239 bytes), default none: no refresh
    std::string urlTemplate;  // app2/white-url, default none; one "%s" for the code
    std::string globalIds;    // app2/globalIds, default none: the controllers given the jobs
    // app2/card-expiry, default "2099-12-31 23:59:59": until when an added
    // card is valid. A value not of that form keeps the default.
    std::string cardExpiry = "2099-12-31 23:59:59";
};
OneTimeListSettings loadOneTimeListSettings(std::string_view path = kConfigFile);

}  // namespace tolvane::lists
