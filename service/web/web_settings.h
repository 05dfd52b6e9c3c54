#pragma once

#include <string>
#include <string_view>

#include "utility/config/config_access.h"

namespace tolvane::web {

// The console's keys, read at start.
struct WebSettings {
    // web/port: 0 = no console. Shipped 8480; without the key off, so an
    // older config.ini kept over an upgrade opens no new port.
    int port = 0;
    std::string address = "127.0.0.1";  // web/address: anything but loopback needs TLS and an account
    std::string certFile;                // web/cert-file: PEM, with key-file: HTTPS (on-disk name)
    std::string keyFile;                 // web/key-file
    int sessionMinutes = 30;             // web/session-minutes: a session ends after this long idle
    int streamBuffer = 256;              // web/stream-buffer: decisions a stream client may lag behind
    int querySeconds = 10;               // web/query-seconds: a records query is cancelled after this long
    std::string accountsFile = "./data/web-accounts.txt";  // where the accounts live (GBK path)
    bool tls() const { return !certFile.empty() && !keyFile.empty(); }
};
WebSettings loadWebSettings(std::string_view path = kConfigFile);

}  // namespace tolvane::web
