/*
 * Feeds a test message from a file into normal message handling. When enabled, runLoadPackage
 * takes ./package.bin and passes its bytes to the handler, and testInputMessage wraps bytes as a
 * queued message from a fixed source.
 */
#include "service/maintenance/load_package.h"

#include <cstdio>

#include "service/maintenance/maintenance_settings.h"
#include "utility/text/file_name.h"

namespace tolvane::maintenance {

using transport::QueuedMessage;

std::optional<std::string> takePackageFile(const std::string& path) {
    FILE* file = openFile(path, "rb");
    if (!file) return std::nullopt;
    std::string bytes(kLoadPackageLimit, '\0');
    // The buffer is cut to the bytes actually read. Anything past 10240 bytes is lost, since the
    // file is removed anyway.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    removeFile(path);
    return bytes;
}

void runLoadPackage(const PackageHandler& handler) {
    if (!loadPackageEnabled()) return;
    auto bytes = takePackageFile("./package.bin");
    if (bytes) handler(*bytes, loadPackageOverUdp());
}

QueuedMessage testInputMessage(const std::string& bytes, bool fromUdp, int sequence) {
    QueuedMessage message;
    message.data = bytes;
    message.sourceText = "1.1.1.1:11111";
    message.source = ACE_INET_Addr(u_short(11111), "1.1.1.1");
    message.fromUdp = fromUdp;
    message.sequence = sequence;
    return message;
}

}  // namespace tolvane::maintenance
