#include "service/transport/transport_settings.h"

#include <string>

ReceiveSettings loadReceiveSettings(std::string_view path) {
    ReceiveSettings s;
    s.savePackages = readInt("net", "save-package", 0, path) != 0;
    s.maxMessagesPerPass = readInt("net", "max-cache-package-count", 100, path);
    const int maxPartial = readInt("net", "max-partial-bytes", 4 * 1024 * 1024, path);
    s.maxPartialBytes = maxPartial > 0 ? static_cast<std::size_t>(maxPartial) : 0;
    return s;
}

int storedMessageSequence(std::string_view path) { return readInt("net", "package-sequence", 0, path); }

void storeMessageSequence(int count, std::string_view path) {
    writeString("net", "package-sequence", std::to_string(count), path);
}
