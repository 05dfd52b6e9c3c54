#include "service/transport/client_acceptor.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <ace/Reactor.h>
#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/socket.h>

#include "service/transport/address_text.h"
#include "service/transport/reactor_thread.h"
#include "service/transport/socket_test_input.h"
#include "service/transport/stream_endpoint.h"
#include "service/transport/stream_manager.h"
#include "utility/log/log_throttle.h"
#include "utility/log/run_log.h"

namespace tolvane::transport {

namespace {

// Descriptors kept for everything else: the UDP ports, files, database
// connections, the log, the reactor's own notification pipe.
constexpr std::size_t kReservedDescriptors = 64;

// A failed accept ends one connection attempt (a peer that reset during the
// handshake, a network error Linux passes on from the new socket), never the
// listening socket; only running out of descriptors calls for a pause.
bool isOutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Closes a connection on the reactor thread, at once. The caller's reference
// keeps the endpoint alive while the close takes it out of the tables.
void closeNow(const EndpointRef& endpoint) {
    if (ACE_Reactor* r = endpoint->reactor()) r->remove_handler(endpoint.get(), ACE_Event_Handler::ALL_EVENTS_MASK);
    endpoint->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::ALL_EVENTS_MASK);
}

}  // namespace

ClientAcceptor::ClientAcceptor(MessageSink* sink, StreamSettings streamSettings, ReceiveSettings receiveSettings)
    : sink_(sink), streamSettings_(streamSettings), receiveSettings_(receiveSettings) {}

ClientAcceptor::~ClientAcceptor() { listener_.close(); }

int ClientAcceptor::open(const ACE_INET_Addr& address, ACE_Reactor* reactor) {
    port_ = address.get_port_number();
    if (listener_.open(address, 1, PF_INET, SOMAXCONN) == -1) {
        logLine("ＥＲＲＯＲ：打开监听端口失败(Failed to open port = %d)\n", port_);
        return -1;
    }
    // A connection that vanishes between readiness and accept must not
    // block the event loop.
    listener_.enable(ACE_NONBLOCK);
    this->reactor(reactor);
    if (reactor->register_handler(this, ACE_Event_Handler::ACCEPT_MASK) == -1) {
        logLine("ＥＲＲＯＲ：打开监听端口失败(Failed to open port = %d)\n", port_);
        listener_.close();
        return -1;
    }
    open_ = true;
    rlimit files{};
    std::size_t limit = reactor->size() > 0 ? static_cast<std::size_t>(reactor->size()) : 1024;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        limit = std::min<std::size_t>(limit, files.rlim_cur);
    connectionLimit_ = limit > 2 * kReservedDescriptors ? limit - kReservedDescriptors : limit / 2;
    warnOfSocketTestInput();
    return 0;
}

unsigned short ClientAcceptor::localPort() const {
    ACE_INET_Addr bound;
    if (listener_.get_local_addr(bound) != 0) return 0;
    return bound.get_port_number();
}

ACE_HANDLE ClientAcceptor::get_handle() const { return listener_.get_handle(); }

int ClientAcceptor::handle_input(ACE_HANDLE) {
    assertReactorThread();
    auto* created = new StreamEndpoint(sink_, streamSettings_, receiveSettings_, connections_);
    EndpointRef endpoint = EndpointRef::adopt(created);
    ACE_INET_Addr peer;
    if (listener_.accept(created->stream(), &peer, nullptr, 1) == -1) {
        const int error = errno;
        if (error == EWOULDBLOCK || error == EAGAIN) return 0;
        logLine("ＥＲＲＯＲ：建立客户端连接失败，accept client fail, error code = %d\n", error);
        if (isOutOfDescriptors(error)) pauseAccepting();
        return 0;
    }
    created->setPeer(peer);
    if (!makeRoomFor(*created)) {
        static LogThrottle overLimit;
        long heldBack = 0;
        if (overLimit.allow(std::time(nullptr), heldBack))
            logLine("网络通信：TCP连接数已达上限%zu，关闭来自 %s 的新连接（此前另有%ld个未记录）\n", connectionLimit_,
                    addressText(peer).c_str(), heldBack);
        created->stream().close();
        return 0;
    }
    // Answers are small frames sent as soon as they are known; Nagle's
    // algorithm would hold one back until the controller acknowledged the
    // one before (up to its delayed-ACK time).
    int noDelay = 1;
    created->stream().set_option(IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    created->reactor(reactor());
    if (reactor()->register_handler(created, ACE_Event_Handler::READ_MASK) == -1) {
        logLine("接收新的连接请求失败\n");
        created->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::ALL_EVENTS_MASK);
        return 0;
    }
    connections_->add(created, endpoint);
    logLine("接收到新的连接请求\n");
    StreamManager::instance().add(created->peerText(), endpoint);
    return 0;
}

bool ClientAcceptor::makeRoomFor(const StreamEndpointBase& incoming) {
    auto same = connections_->byAddress.find(incoming.peerHost());
    const std::size_t fromAddress = same == connections_->byAddress.end() ? 0 : same->second.size();
    const bool addressFull = streamSettings_.maxConnectionsPerAddress > 0 &&
                             fromAddress >= static_cast<std::size_t>(streamSettings_.maxConnectionsPerAddress);
    if (!addressFull && connections_->live.size() < connectionLimit_) return true;
    if (fromAddress == 0) return false;
    // A controller that reconnects comes from its address again; its old
    // connection, quiet since, gives way at once instead of at the sweep.
    // An address that opens too many only ever displaces its own.
    StreamEndpointBase* quietest = nullptr;
    std::time_t quietSince = 0;
    for (StreamEndpointBase* candidate : same->second) {
        const std::time_t heard = candidate->lastActivity(candidate->peerText());
        if (!quietest || heard < quietSince) {
            quietest = candidate;
            quietSince = heard;
        }
    }
    logLine("网络通信：来自 %s 的TCP连接数已达上限，关闭其最久未收到数据的连接 %s\n", incoming.peerHost().c_str(),
            quietest->peerText().c_str());
    closeNow(EndpointRef(connections_->live.at(quietest)));
    return connections_->live.size() < connectionLimit_;
}

void ClientAcceptor::pauseAccepting() {
    if (paused_) return;
    logLine("网络通信：文件描述符不足，暂停接受TCP连接1秒\n");
    paused_ = true;
    reactor()->suspend_handler(this);
    reactor()->schedule_timer(this, nullptr, ACE_Time_Value(1));
}

int ClientAcceptor::handle_timeout(const ACE_Time_Value&, const void*) {
    assertReactorThread();
    if (paused_ && open_) {
        paused_ = false;
        reactor()->resume_handler(this);
    }
    return 0;
}

int ClientAcceptor::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
    if (!open_) return 0;
    open_ = false;
    if (ACE_Reactor* r = reactor()) {
        r->cancel_timer(this);
        r->remove_handler(this, ACE_Event_Handler::ACCEPT_MASK | ACE_Event_Handler::DONT_CALL);
    }
    listener_.close();
    return 0;
}

void ClientAcceptor::closeAll() {
    handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::ALL_EVENTS_MASK);
    // Copies: each close takes its own entry out of the table.
    std::vector<EndpointRef> open;
    for (auto& [key, endpoint] : connections_->live) open.push_back(endpoint);
    for (EndpointRef& endpoint : open) closeNow(endpoint);
}

}  // namespace tolvane::transport
