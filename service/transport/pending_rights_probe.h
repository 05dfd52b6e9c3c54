#pragma once
// Whether rights wait to be synchronised to a device: what the answer to its
// connection check tells it. The transport only asks; whoever keeps the
// rights jobs installs the answer at start.
//
// Threads: installed by the service before its endpoints open (tests: around
// each case), asked on the reactor thread for each answered probe. A mutex
// guards the installed answer; it is copied out and called without the lock.
// The answer runs on the reactor thread, so it must be quick.

#include <functional>
#include <string>

namespace tolvane::transport {

// True when rights are pending for `deviceId` (empty when the source has
// announced no device yet).
using PendingRightsAnswer = std::function<bool(const std::string& deviceId)>;

// Replaces the answer; an empty one means nothing is ever pending.
void setPendingRightsAnswer(PendingRightsAnswer answer);

// Asks the installed answer; false when none is installed.
bool rightsPendingFor(const std::string& deviceId);

// The one byte that answers a connection probe: 0xCB when rights wait for
// the device (it then asks for its rights job), else 0xC9.
char probeAnswer(bool rightsPending);

}  // namespace tolvane::transport
