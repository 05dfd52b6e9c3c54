#include "service/transport/transport_settings.h"

#include <string>

ReceiveSettings loadReceiveSettings(std::string_view path) {
    ReceiveSettings s;
    s.savePackages = readInt("net", "save-package", 0, path) != 0;
    s.maxMessagesPerPass = readInt("net", "max-cache-package-count", 100, path);
    return s;
}

int storedMessageSequence(std::string_view path) { return readInt("net", "package-sequence", 0, path); }

void storeMessageSequence(int count, std::string_view path) {
    writeString("net", "package-sequence", std::to_string(count), path);
}
