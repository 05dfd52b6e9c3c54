/*
 * Reads the web checks' keys from a configuration file, each falling back to its default when
 * unset; the loaders hold no state, so each call reads the file again.
 */
#include "service/online/online_settings.h"

namespace tolvane::online {

OnlineSettings loadOnlineSettings(std::string_view path) {
    OnlineSettings s;
    s.mode = readInt("common", "online-mode", 0, path);
    s.timeoutMs = readInt("common", "online-timeouts", 5000, path);
    // Kept so that the keys read later, at each check, come from the same file as these.
    s.configPath = std::string(path);
    return s;
}

OnlineVerifySettings loadOnlineVerifySettings(std::string_view path) {
    OnlineVerifySettings s;
    s.url = readString("common", "online-url", "", 10240, path);
    s.successText = readString("common", "online-success-flag", "", 10240, path);
    // Any non-zero value turns the signed verification on.
    s.signedVerify = readInt("app5", "enabled", 0, path) != 0;
    return s;
}

std::string loadSerialQuery(std::string_view path) { return readString("app1", "sql", "", 1024, path); }

SignedVerifySettings loadSignedVerifySettings(std::string_view path) {
    SignedVerifySettings s;
    s.code = readString("app5", "jgdm", "", 10240, path);
    // Unlike the other texts, the type has a default, 201, so it is empty only when it is set to
    // empty.
    s.type = readString("app5", "zjlx", "201", 10240, path);
    s.url = readString("app5", "online-url", "", 10240, path);
    s.key = readString("app5", "key", "", 10240, path);
    return s;
}

IdentityPostSettings loadIdentityPostSettings(std::string_view path) {
    IdentityPostSettings s;
    s.clientId = readString("app4", "clientId", "", 10240, path);
    s.key = readString("app4", "key", "", 10240, path);
    s.idUrl = readString("app4", "2nd-url", "", 10240, path);
    s.braceletUrl = readString("app4", "bracelet-url", "", 10240, path);
    s.barcodeUrl = readString("app4", "barcode-url", "", 10240, path);
    return s;
}

}  // namespace tolvane::online
