#pragma once
// The keys of the web checks: the online verification (common URL or app5),
// the app1 serial lookup and the app4 identity post.

#include <string>
#include <string_view>

#include "utility/config/config_access.h"

namespace tolvane::online {

// Read when the checks are built.
struct OnlineSettings {
    int mode = 0;          // common/online-mode, default 0: GET with the number in the URL
    int timeoutMs = 5000;  // common/online-timeouts, default 5000: the posts of modes 1-3
    // Where the keys below are read when they are used.
    std::string configPath = kConfigFile;
};
OnlineSettings loadOnlineSettings(std::string_view path = kConfigFile);

// Read at every online verification, so edits take effect at the next swipe.
struct OnlineVerifySettings {
    std::string url;          // common/online-url, default none: no verification
    std::string successText;  // common/online-success-flag, default none: every answer passes
    bool signedVerify = false;  // app5/enabled, default 0; replaces the common URL
};
OnlineVerifySettings loadOnlineVerifySettings(std::string_view path = kConfigFile);

// app1/sql, default none, cut to 1023 bytes; read at every serial lookup.
std::string loadSerialQuery(std::string_view path = kConfigFile);

// The checks keep each of these texts once it is non-empty and read it again
// at use while it is empty, so a service started before they were configured
// picks them up. The app5 texts are all read again while the URL is empty.
// Section "app5": the online verification whose URL carries a signed
// parameter instead of the common URL.
struct SignedVerifySettings {
    std::string code;          // app5/jgdm, default none
    std::string type = "201";  // app5/zjlx, default 201
    std::string url;           // app5/online-url, default none; one "%s" for the signed parameter
    std::string key;           // app5/key, default none
};
SignedVerifySettings loadSignedVerifySettings(std::string_view path = kConfigFile);

// Section "app4": the identity post. The URL used depends on the number
// (see identityPostKind).
struct IdentityPostSettings {
    std::string clientId;     // app4/clientId, default none
    std::string key;          // app4/key, default none: signs the body
    std::string idUrl;        // app4/2nd-url, default none: identity cards are not posted
    std::string braceletUrl;  // app4/bracelet-url, default none
    std::string barcodeUrl;   // app4/barcode-url, default none
};
IdentityPostSettings loadIdentityPostSettings(std::string_view path = kConfigFile);

}  // namespace tolvane::online
