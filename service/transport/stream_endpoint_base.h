#pragma once
// A TCP endpoint: one accepted connection, one peer, one receive buffer.

#include <ace/SOCK_Stream.h>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "service/transport/send_queue.h"
#include "service/transport/socket_base.h"
#include "service/transport/transport_settings.h"

namespace tolvane::transport {

class StreamEndpointBase;

// The connections an acceptor has made and that are not closed yet, so that
// it can cap their number, in all and per peer address, and close them at
// shutdown. Reactor thread only.
struct StreamConnections {
    std::map<const SocketBase*, EndpointRef> live;
    // Peer IP address to its live connections.
    std::map<std::string, std::set<StreamEndpointBase*>> byAddress;

    void add(StreamEndpointBase* endpoint, const EndpointRef& ref);
    void erase(StreamEndpointBase* endpoint);
};

// Threads: handle_input, handle_output, handle_timeout, handle_close, receive,
// receiveSome, watchPartialMessage and the receive-buffer operations run on
// the reactor thread only (asserted in debug builds); buffer_, the timer ids,
// partialSince_ and writeWatched_ have no lock. send and the look-ups run on
// any thread. send never waits for the peer: what the socket does not take at
// once joins the connection's queue, which the reactor thread writes out as
// the socket takes it (handle_output); a queue over its bound, or one that
// made no progress for the time-out, closes the connection. Other threads
// never close the connection: forget and requestClose only ask for it (a flag
// and a shutdown of the socket, which wakes the reactor), and the reactor
// thread closes it in handle_close. sendLock_ guards the queue, its time and
// outputWanted_, makes each frame one unbroken run of bytes and is held while
// the socket closes, so no write can reach a descriptor number that was
// already reused; it is never held while calling the reactor. stateLock_
// guards the device ids, the activity times, the message count and closed_,
// and is a leaf. Lock
// order within the endpoint: sendLock_, then stateLock_. The peer address is
// set before the endpoint is registered and only read afterwards.
class StreamEndpointBase : public SocketBase {
public:
    StreamEndpointBase(const StreamSettings& settings, std::shared_ptr<StreamConnections> connections);
    ~StreamEndpointBase() override;

    // The socket that accept fills in; then setPeer.
    ACE_SOCK_Stream& stream() { return stream_; }
    void setPeer(const ACE_INET_Addr& address);
    const std::string& peerText() const { return peerText_; }
    const ACE_INET_Addr& peerAddress() const { return peerAddress_; }
    // The peer's IP address without the port.
    const std::string& peerHost() const { return peerHost_; }

    // Any thread: the reactor thread is to close the connection.
    void requestClose();
    bool closeRequested() const { return closeRequested_.load(); }

    ACE_HANDLE get_handle() const override;
    // Writes queued bytes as the socket takes them; called for the socket's
    // readiness and for the notification a sender sends when it queues.
    int handle_output(ACE_HANDLE handle) override;
    int handle_timeout(const ACE_Time_Value& now, const void* act) override;
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

    // The whole frame, written or queued, and `length` returned; -1 when the
    // connection is closed or closes now (queue over its bound, a failed
    // write). Never waits for the peer. The destination is ignored.
    int send(const char* data, std::size_t length, const ACE_INET_Addr* destination) override;
    // Bytes accepted by send and not yet written.
    std::size_t queuedBytes();
    int receiveSome(char* buffer, std::size_t capacity, const ACE_Time_Value& timeout) override;
    int receive(char* buffer, std::size_t capacity, const ACE_Time_Value& timeout) override;
    std::time_t lastActivity(const std::string& remote) override;
    void touch(const std::string& remote, bool wholeMessage) override;
    Tally tallyOf(const std::string& remote) override;
    bool hasRemote(const std::string& remote) override;
    bool hasDevice(const std::string& deviceId) override;
    void setDeviceIds(const std::string& remote, const std::string& deviceId, const std::string& shortId) override;
    void forget(const std::string& remote) override;
    std::string describe() override;
    std::string dump() override;
    bool hasDeviceAt(const std::string& remote, const std::string& deviceId) override;
    std::string deviceIdOf(const std::string& remote) override;
    std::string shortIdOf(const std::string& remote) override;
    void appendReceived(const std::string& remote, std::string_view bytes) override;
    std::shared_ptr<protocol::ReceiveBuffer> receiveBufferFor(const std::string& remote) override;
    void afterReceivePass(const std::string& remote) override;

protected:
    protocol::ReceiveBuffer& buffer();
    // After a receive pass that began with `heldBeforePass` bytes: starts the
    // partial-message clock when the start of a new message waits, stops it
    // when nothing waits.
    void watchPartialMessage(std::size_t heldBeforePass);

private:
    using Clock = std::chrono::steady_clock;
    bool isClosed();
    // Under sendLock_: writes what the socket takes now; false when a write failed.
    bool writeQueued();
    // Reactor thread, sendLock_ not held: watches the socket's readiness and
    // the send time-out while bytes wait, or stops watching.
    void watchOutput(bool wanted);
    void checkSendProgress();
    void checkPartialMessage();
    long scheduleTimer(const void* act, Clock::duration after);
    void cancelTimer(long& timer);

    ACE_SOCK_Stream stream_;
    ACE_INET_Addr peerAddress_;
    std::string peerText_;
    std::string peerHost_;
    std::shared_ptr<StreamConnections> connections_;
    std::shared_ptr<protocol::ReceiveBuffer> buffer_;
    const std::size_t maxQueuedBytes_;
    const Clock::duration partialMessageTimeout_;
    std::mutex sendLock_;
    SendQueue queue_;
    Clock::time_point lastProgress_;  // a write, or the queue became non-empty
    bool outputWanted_ = false;       // the reactor thread was asked to write the queue out
    bool writeWatched_ = false;
    long sendTimer_ = -1;
    long partialTimer_ = -1;
    Clock::time_point partialSince_;
    bool partialWaits_ = false;
    std::mutex stateLock_;
    bool closed_ = false;
    std::atomic<bool> closeRequested_{false};
    std::string deviceId_;
    std::string shortId_;
    std::time_t lastActivity_;
    const std::time_t firstSeen_;  // the connection was accepted
    std::uint64_t messages_ = 0;
};

}  // namespace tolvane::transport
