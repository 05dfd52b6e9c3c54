#pragma once
// What the receive path does with the bytes that arrived from one source:
// take messages off its buffer, answer probes, count, register devices that
// announce themselves, and hand each message on.
//
// Reactor thread only (asserted in debug builds): a pass reads and consumes
// the source's receive buffer, which has no lock of its own. It calls the
// registry, the sink and the pending-rights answer (pending_rights_probe.h)
// while holding no lock.

#include <ace/INET_Addr.h>
#include <string>

#include "service/transport/queued_message.h"
#include "service/transport/socket_base.h"
#include "service/transport/transport_settings.h"

namespace tolvane::transport {

// One look at the buffer: 1 when it is empty or waits for more bytes, 0 when
// a message was taken or the buffer was cleared.
int takeMessage(SocketBase& endpoint, const std::string& sourceText, const ACE_INET_Addr& source,
                MessageSink* sink, const ReceiveSettings& settings, bool nested);

// Takes messages until the buffer is empty or waits, then lets the endpoint
// give up or count what is left (afterReceivePass).
void runReceivePass(SocketBase& endpoint, const std::string& sourceText, const ACE_INET_Addr& source,
                    MessageSink* sink, const ReceiveSettings& settings);

}  // namespace tolvane::transport
