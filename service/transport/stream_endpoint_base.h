#pragma once
// A TCP endpoint: one accepted connection, one peer, one receive buffer.

#include <ace/SOCK_Stream.h>
#include <map>
#include <mutex>

#include "service/transport/socket_base.h"

// The connections an acceptor has made and that are not closed yet, so that
// it can cap their number and close them at shutdown. Reactor thread only.
struct StreamConnections {
    std::map<const SocketBase*, EndpointRef> live;
};

// Threads: handle_timeout, handle_close, receive, receiveSome and the
// receive-buffer operations run on the reactor thread only (asserted in debug
// builds); buffer_ has no lock. send and the look-ups run on any thread.
// Other threads never close the connection: forget and requestClose only ask
// for it (a flag and a shutdown of the socket, which wakes the reactor), and
// the reactor thread closes it in handle_close. sendLock_ makes each frame
// one unbroken write and is held while the socket closes, so no send can
// reach a descriptor number that was already reused; stateLock_ guards the
// device ids, the activity time and closed_, and is a leaf. Lock order within
// the endpoint: sendLock_, then stateLock_. The peer address is set before
// the endpoint is registered and only read afterwards.
class StreamEndPointBase : public SocketBase {
public:
    StreamEndPointBase(const ACE_Time_Value& timeout, std::shared_ptr<StreamConnections> connections);
    ~StreamEndPointBase() override;

    // The socket that accept fills in; then setPeer.
    ACE_SOCK_Stream& stream() { return stream_; }
    void setPeer(const ACE_INET_Addr& address);
    const std::string& peerText() const { return peerText_; }
    const ACE_INET_Addr& peerAddress() const { return peerAddress_; }

    // Any thread: the reactor thread is to close the connection.
    void requestClose();
    bool closeRequested() const { return closeRequested_.load(); }

    ACE_HANDLE get_handle() const override;
    int handle_timeout(const ACE_Time_Value& now, const void* act) override;
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

    // A full write of `length` bytes to the peer; the destination is ignored.
    int send(const char* data, std::size_t length, const ACE_INET_Addr* destination) override;
    int receiveSome(char* buffer, std::size_t capacity, const ACE_Time_Value& timeout) override;
    int receive(char* buffer, std::size_t capacity, const ACE_Time_Value& timeout) override;
    std::time_t lastActivity(const std::string& remote) override;
    void touch(const std::string& remote) override;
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
    std::shared_ptr<ReceiveBuffer> receiveBufferFor(const std::string& remote) override;
    void afterReceivePass(const std::string& remote) override;

protected:
    ReceiveBuffer& buffer();

private:
    ACE_SOCK_Stream stream_;
    ACE_INET_Addr peerAddress_;
    std::string peerText_;
    std::shared_ptr<StreamConnections> connections_;
    std::shared_ptr<ReceiveBuffer> buffer_;
    std::mutex sendLock_;
    std::mutex stateLock_;
    bool closed_ = false;
    std::atomic<bool> closeRequested_{false};
    std::string deviceId_;
    std::string shortId_;
    std::time_t lastActivity_;
};
