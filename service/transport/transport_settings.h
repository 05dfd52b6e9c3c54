#pragma once

#include <cstddef>
#include <string_view>

#include "utility/config/config_access.h"

namespace tolvane::transport {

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
    // common/tcp-milli-timeouts: each read; a connection whose queued
    // answers made no progress for this long is closed
    int timeoutMs = 500;
    int maxEmptyReads = 30;    // net/recv-null-max-times: a connection closes on the read after this many
    // net/max-queued-send-bytes: answers waiting for a peer that does not
    // read; beyond it the connection is closed
    std::size_t maxQueuedSendBytes = 256 * 1024;  // room for a few of the largest management frames
    // net/partial-message-milli-timeout: a connection holding the start of a
    // message this long without the rest is closed (0: never)
    int partialMessageTimeoutMs = 10000;
    // net/max-connections-per-address: connections from one IP address; a
    // new one beyond it replaces that address's quietest (0: no cap)
    int maxConnectionsPerAddress = 32;
};

StreamSettings loadStreamSettings(std::string_view path = kConfigFile);

// net/package-sequence: where the message count goes on after a restart.
// Read once, at the first message; written back as the count goes on.
int storedMessageSequence(std::string_view path = kConfigFile);
void storeMessageSequence(int count, std::string_view path = kConfigFile);

}  // namespace tolvane::transport
