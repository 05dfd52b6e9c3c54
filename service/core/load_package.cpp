/*
 * Passes a one-off package file to a handler when net/load-package is on. The file is deleted
 * after it is read, so each package is handled once.
 */
#include "service/core/load_package.h"

#include <cstdio>

#include "utility/config/config_access.h"
#include "utility/text/file_name.h"

std::optional<std::string> takePackageFile(const std::string& path) {
    FILE* file = openFile(path, "rb");
    if (!file) return std::nullopt;
    // A file longer than kLoadPackageLimit is cut to that many bytes.
    std::string bytes(kLoadPackageLimit, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    removeFile(path);
    return bytes;
}

void runLoadPackage(const PackageHandler& handler) {
    static const bool enabled = readInt("net", "load-package", 0) != 0;
    if (!enabled) return;
    auto bytes = takePackageFile("./package.bin");
    if (bytes) handler(*bytes, readInt("net", "load-package-isudp", 0) != 0);
}
