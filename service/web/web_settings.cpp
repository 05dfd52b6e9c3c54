/*
 * Reads the console's keys from the web section of the given config file over the struct's
 * defaults, keeping numeric keys within fixed ranges and turning file settings into on-disk names.
 */
#include "service/web/web_settings.h"

#include <algorithm>

#include "utility/text/file_name.h"

namespace tolvane::web {

namespace {

// The on-disk name of a file setting, relative to the program folder; empty stays empty.
std::string filePath(const char* key, std::string_view path) {
    const std::string value = readString("web", key, "", 1024, path);
    // An absent key gives an empty value, returned as is, so tls() stays false unless both files
    // are set.
    return value.empty() ? value : fsName(resolveConfigPath(value));
}

}  // namespace

WebSettings loadWebSettings(std::string_view path) {
    WebSettings s;
    s.port = readInt("web", "port", s.port, path);
    s.address = readString("web", "address", s.address, 1024, path);
    s.certFile = filePath("cert-file", path);
    s.keyFile = filePath("key-file", path);
    // At least one minute: for example 0 or -5 becomes 1, so no session ends at once.
    s.sessionMinutes = std::max(1, readInt("web", "session-minutes", s.sessionMinutes, path));
    // For example 0 becomes 1 and 500000 becomes 100000.
    s.streamBuffer = std::clamp(readInt("web", "stream-buffer", s.streamBuffer, path), 1, 100000);
    s.querySeconds = std::clamp(readInt("web", "query-seconds", s.querySeconds, path), 1, 3600);
    // accountsFile is not read from the file and keeps its default.
    return s;
}

}  // namespace tolvane::web
