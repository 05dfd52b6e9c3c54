#pragma once

#include "service/transport/queued_message.h"
#include "service/transport/stream_endpoint_base.h"
#include "service/transport/transport_settings.h"

namespace tolvane::transport {

// One accepted TCP connection of a controller. Its bytes go through the same
// receive pass as datagrams; after every message handed on, the sink sends
// the working mode. handle_input and receiveRoutine run on the reactor
// thread only; emptyReads (SocketBase) is theirs.
class StreamEndpoint : public StreamEndpointBase {
public:
    StreamEndpoint(MessageSink* sink, const StreamSettings& streamSettings, const ReceiveSettings& receiveSettings,
                    std::shared_ptr<StreamConnections> connections = nullptr);

    int handle_input(ACE_HANDLE handle) override;
    void afterMessage(const std::string& remote) override;

    // One read and the receive pass over what arrived; -1 when the
    // connection is to close (too many empty reads in a row).
    int receiveRoutine();

private:
    MessageSink* sink_;
    const int maxEmptyReads_;
    const ReceiveSettings receiveSettings_;
};

}  // namespace tolvane::transport
