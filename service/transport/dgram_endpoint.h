#pragma once

#include "service/transport/dgram_endpoint_base.h"
#include "service/transport/queued_message.h"

// The UDP endpoint on the service port: every datagram runs the receive pass
// for its source. handle_input runs on the reactor thread only and calls the
// sink there.
class Dgram_Endpoint : public DgramEndPointBase {
public:
    Dgram_Endpoint(unsigned short port, MessageSink* sink) : DgramEndPointBase(port), sink_(sink) {}

    int handle_input(ACE_HANDLE handle) override;

private:
    MessageSink* sink_;
};
