#pragma once
// Test input: a message dropped into ./package.bin is handled as if a
// controller had sent it (net/load-package).

#include <functional>
#include <optional>
#include <string>

#include "service/transport/queued_message.h"

namespace tolvane::maintenance {

constexpr std::size_t kLoadPackageLimit = 10240;

// Reads at most 10240 bytes of the file and deletes it; nothing when it does
// not exist.
std::optional<std::string> takePackageFile(const std::string& path);

using PackageHandler = std::function<void(const std::string& bytes, bool fromUdp)>;

// When net/load-package is on and ./package.bin exists, hands its bytes to
// `handler` with the from-UDP flag of net/load-package-isudp.
void runLoadPackage(const PackageHandler& handler);

// The test input as a message from the address the controllers never use.
transport::QueuedMessage testInputMessage(const std::string& bytes, bool fromUdp, int sequence);

}  // namespace tolvane::maintenance
