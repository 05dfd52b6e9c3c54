#pragma once
// Accepts controllers' TCP connections on the service port and makes one
// StreamEndpoint per connection, registered with the reactor and the
// registry. Connections are capped in all and per peer IP address; at either
// cap a new connection from an address that already has some replaces that
// address's quietest one, and one from any other address is refused.
//
// Threads: open and closeAll run on the thread that runs or will run the
// event loop (main); the handlers on the reactor thread. The connection
// table is shared with the endpoints and touched on the reactor thread only.
// The acceptor is no counted handler: its owner removes it from the reactor
// (closeAll) before destroying it.

#include <ace/Event_Handler.h>
#include <ace/SOCK_Acceptor.h>

#include "service/transport/queued_message.h"
#include "service/transport/stream_endpoint_base.h"
#include "service/transport/transport_settings.h"

class ACE_Reactor;

namespace tolvane::transport {

class ClientAcceptor : public ACE_Event_Handler {
public:
    ClientAcceptor(MessageSink* sink, StreamSettings streamSettings, ReceiveSettings receiveSettings);
    ~ClientAcceptor() override;

    // Listens on `address` with address reuse and the largest backlog and
    // registers for accepts; -1 (logged) when the port cannot be opened.
    int open(const ACE_INET_Addr& address, ACE_Reactor* reactor);
    unsigned short localPort() const;

    ACE_HANDLE get_handle() const override;
    int handle_input(ACE_HANDLE handle) override;
    int handle_timeout(const ACE_Time_Value& now, const void* act) override;
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

    // Stops accepting and closes every connection still open (at shutdown).
    void closeAll();

    std::size_t connectionCount() const { return connections_->live.size(); }
    std::size_t connectionLimit() const { return connectionLimit_; }
    // Fewer connections than the reactor's descriptor limit allows.
    void setConnectionLimit(std::size_t limit) { connectionLimit_ = limit; }

private:
    // Whether the new connection may stay: under both caps, or after the
    // quietest connection from its address was closed to make room.
    bool makeRoomFor(const StreamEndpointBase& incoming);
    void pauseAccepting();

    MessageSink* sink_;
    const StreamSettings streamSettings_;
    const ReceiveSettings receiveSettings_;
    ACE_SOCK_Acceptor listener_;
    bool open_ = false;
    bool paused_ = false;
    unsigned short port_ = 0;
    std::size_t connectionLimit_ = 0;
    std::shared_ptr<StreamConnections> connections_ = std::make_shared<StreamConnections>();
};

}  // namespace tolvane::transport
