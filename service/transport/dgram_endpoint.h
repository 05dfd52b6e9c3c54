#pragma once

#include "service/transport/dgram_endpoint_base.h"
#include "service/transport/queued_message.h"
#include "service/transport/transport_settings.h"

namespace tolvane::transport {

// The UDP endpoint on the service port: every datagram runs the receive pass
// for its source. handle_input and handleDatagram run on the reactor thread
// only and call the sink there.
class DgramEndpoint : public DgramEndpointBase {
public:
    DgramEndpoint(unsigned short port, MessageSink* sink, ReceiveSettings settings = loadReceiveSettings())
        : DgramEndpointBase(port, settings.maxPartialBytes), sink_(sink), settings_(settings) {}

    int handle_input(ACE_HANDLE handle) override;
    // One datagram from `source`, as handle_input passes it on.
    void handleDatagram(const ACE_INET_Addr& source, std::string_view bytes);

private:
    MessageSink* sink_;
    const ReceiveSettings settings_;
};

}  // namespace tolvane::transport
