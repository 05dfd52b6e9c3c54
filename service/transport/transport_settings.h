#pragma once

#include <cstddef>
#include <string_view>

#include "utility/config/config_access.h"

// What the receive path does besides framing.
struct ReceiveSettings {
    bool savePackages = false;     // net/save-package: every message kept as ./xml/msg-<n>.bin
    int maxMessagesPerPass = 100;  // net/max-cache-package-count: a source's buffer is reset beyond it
    // net/max-partial-bytes: bytes of partial messages held over all sources
    // (0: none wait for the rest); the oldest go first beyond it.
    std::size_t maxPartialBytes = 4 * 1024 * 1024;
};

// Read when the UDP endpoint is built, at start.
ReceiveSettings loadReceiveSettings(std::string_view path = kConfigFile);

// The TCP connections on the service port. Read once per process, when the
// acceptor opens.
struct StreamSettings {
    int timeoutMs = 500;       // common/tcp-milli-timeouts: each read and each whole write
    int maxEmptyReads = 30;    // net/recv-null-max-times: a connection closes on the read after this many
};

StreamSettings loadStreamSettings(std::string_view path = kConfigFile);

// net/package-sequence: where the message count goes on after a restart.
// Read once, at the first message; written back as the count goes on.
int storedMessageSequence(std::string_view path = kConfigFile);
void storeMessageSequence(int count, std::string_view path = kConfigFile);
