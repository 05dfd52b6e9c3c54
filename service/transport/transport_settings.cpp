/*
 * Reads the transport settings from the settings file at `path` and clamps the values that must
 * not be zero or negative, then reads and writes back the stored message count. For a non-positive
 * time-out or send limit the default comes back. For partial bytes, partial time-out and
 * per-address connections a non-positive value becomes 0, the "none" or "no cap" case. Messages
 * per pass and empty reads are taken as read.
 */
#include "service/transport/transport_settings.h"

#include <string>

namespace tolvane::transport {

ReceiveSettings loadReceiveSettings(std::string_view path) {
    ReceiveSettings s;
    s.savePackages = readInt("net", "save-package", 0, path) != 0;
    s.maxMessagesPerPass = readInt("net", "max-cache-package-count", 100, path);
    const int maxPartial = readInt("net", "max-partial-bytes", 4 * 1024 * 1024, path);
    // A zero or negative setting becomes 0, so no partial message is held at all.
    s.maxPartialBytes = maxPartial > 0 ? static_cast<std::size_t>(maxPartial) : 0;
    return s;
}

StreamSettings loadStreamSettings(std::string_view path) {
    StreamSettings s;
    const int timeoutMs = readInt("common", "tcp-milli-timeouts", 500, path);
    // Unlike the limits below, a non-positive read time-out falls back to 500 ms, not 0.
    s.timeoutMs = timeoutMs > 0 ? timeoutMs : 500;
    s.maxEmptyReads = readInt("net", "recv-null-max-times", 30, path);
    const int queued = readInt("net", "max-queued-send-bytes", 256 * 1024, path);
    // A non-positive limit falls back to 256 KiB rather than disabling the check.
    s.maxQueuedSendBytes = queued > 0 ? static_cast<std::size_t>(queued) : 256 * 1024;
    const int partial = readInt("net", "partial-message-milli-timeout", 10000, path);
    s.partialMessageTimeoutMs = partial > 0 ? partial : 0;
    const int perAddress = readInt("net", "max-connections-per-address", 32, path);
    s.maxConnectionsPerAddress = perAddress > 0 ? perAddress : 0;
    return s;
}

int storedMessageSequence(std::string_view path) { return readInt("net", "package-sequence", 0, path); }

void storeMessageSequence(int count, std::string_view path) {
    // Stored as decimal text; storedMessageSequence reads it back with readInt.
    writeString("net", "package-sequence", std::to_string(count), path);
}

}  // namespace tolvane::transport
