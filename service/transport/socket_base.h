#pragma once
// Base of every controller endpoint. Endpoints are reactor event handlers
// with reference counting: the reactor, the registry and any thread that is
// sending hold references, so an endpoint removed from the registry stays
// alive until the last of them lets go.

#include <ace/Event_Handler.h>
#include <ace/INET_Addr.h>
#include <ace/Time_Value.h>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/protocol/receive_buffer.h"

namespace tolvane::transport {

// Threads: the reactor thread runs the handlers and the receive path
// (receive, receiveSome, touch, afterMessage, appendReceived,
// receiveBufferFor and afterReceivePass, and the bytes of those buffers). send and the look-ups (hasRemote, hasDevice,
// hasDeviceAt, deviceIdOf, lastActivity, tallyOf, setDeviceIds, forget, describe,
// dump) run on any thread: message workers send replies, the maintenance
// thread drops silent devices, the registry asks under its lock. Subclasses
// guard what those touch with a lock of their own, and that lock is a leaf:
// nothing is called out and no other lock is taken while it is held; forget
// in particular never calls the registry. pipeReplyLock_ guards the pipe
// replies (the reactor thread adds them, the proxy thread is to take them);
// the attached flag is atomic. emptyReads belongs to the reactor thread.
class SocketBase : public ACE_Event_Handler {
public:
    SocketBase(bool isUdp, const ACE_Time_Value& timeout);
    ~SocketBase() override = default;

    // Sends to `destination`; with none, UDP endpoints send to every known
    // source. Returns the bytes sent (TCP: written or queued for the event
    // loop to write, never waiting for the peer) or -1.
    virtual int send(const char* data, std::size_t length, const ACE_INET_Addr* destination) = 0;
    // Reads exactly `capacity` bytes (TCP) or copies from the last datagram (UDP).
    virtual int receiveSome(char* buffer, std::size_t capacity, const ACE_Time_Value& timeout) = 0;
    // One read of up to `capacity` bytes.
    virtual int receive(char* buffer, std::size_t capacity, const ACE_Time_Value& timeout) = 0;
    virtual std::time_t lastActivity(const std::string& remote) = 0;
    // Bytes came from the remote; `wholeMessage` when they completed a
    // message, a single-byte connection check or an answer, which is counted.
    // One field update under the lock the activity time takes anyway: it runs
    // for every frame on the reactor thread.
    virtual void touch(const std::string& remote, bool wholeMessage) = 0;
    // What the registry shows of a remote: when it was first heard (its
    // source entry or connection was made) and how many messages it sent.
    struct Tally {
        std::time_t firstSeen = 0;
        std::uint64_t messages = 0;
    };
    virtual Tally tallyOf(const std::string& remote) = 0;
    virtual void afterMessage(const std::string& remote) = 0;
    virtual bool hasRemote(const std::string& remote) = 0;
    virtual bool hasDevice(const std::string& deviceId) = 0;
    virtual void setDeviceIds(const std::string& remote, const std::string& deviceId, const std::string& shortId) = 0;
    // Drops what is known of the remote (TCP: closes the connection).
    virtual void forget(const std::string& remote) = 0;
    virtual std::string describe() = 0;
    virtual std::string dump() = 0;

    // Whether the device id was announced by this remote of the endpoint.
    virtual bool hasDeviceAt(const std::string& remote, const std::string& deviceId) = 0;
    virtual std::string deviceIdOf(const std::string& remote) = 0;
    // Empty for endpoints that keep no short ids.
    virtual std::string shortIdOf(const std::string&) { return std::string(); }
    // Adds received bytes to the remote's buffer, made when the first bytes
    // of a message wait; what exceeds the buffer's capacity is dropped.
    virtual void appendReceived(const std::string& remote, std::string_view bytes) = 0;
    // The bytes received from the remote and not yet taken as messages; null
    // while none wait. Shared, so that forgetting the remote on another
    // thread cannot pull it away from a receive pass in progress.
    virtual std::shared_ptr<protocol::ReceiveBuffer> receiveBufferFor(const std::string& remote) = 0;
    // Ends a receive pass: an emptied buffer is given up, so thousands of
    // quiet sources hold no memory, and what still waits is counted.
    virtual void afterReceivePass(const std::string& remote) = 0;

    bool isUdp() const { return isUdp_; }
    const ACE_Time_Value& timeout() const { return timeout_; }

    // Answers of devices to commands forwarded by the management pipe. At
    // most kMostWaitingPipeReplies wait to be taken; later ones are dropped,
    // so a device that floods answers cannot fill the memory.
    struct PipeReply {
        std::string bytes;
        std::string source;
    };
    static constexpr std::size_t kMostWaitingPipeReplies = 10000;  // one endpoint serves every UDP controller
    void addPipeReply(PipeReply reply);
    std::vector<PipeReply> takePipeReplies();
    std::size_t pipeReplyCount();
    bool pipeAttached() const { return pipeAttached_.load() != 0; }
    void setPipeAttached(bool attached) { pipeAttached_.store(attached ? 1 : 0); }

    int emptyReads = 0;

protected:
    // First line of dump(): "local=<local>,data=<waiting pipe replies>,state=2".
    // The constant state=2 stays so that dumps read as they always have.
    std::string dumpHeading(const std::string& local);

private:
    ACE_Time_Value timeout_;
    bool isUdp_;
    std::mutex pipeReplyLock_;
    std::vector<PipeReply> pipeReplies_;
    std::atomic<int> pipeAttached_{0};
};

// A counted reference to an endpoint. The count is atomic, so references to
// one endpoint may live on several threads; a single EndpointRef object is
// not, and is used by one thread at a time (the registry's under its lock).
// The last reference to go deletes the endpoint on whatever thread drops it.
class EndpointRef {
public:
    EndpointRef() = default;
    // Takes over the creator's reference of a new endpoint.
    static EndpointRef adopt(SocketBase* endpoint);
    // Adds a reference to an endpoint someone else holds.
    static EndpointRef share(SocketBase* endpoint);

    EndpointRef(const EndpointRef& other);
    EndpointRef(EndpointRef&& other) noexcept;
    EndpointRef& operator=(EndpointRef other) noexcept;
    ~EndpointRef();

    SocketBase* get() const { return endpoint_; }
    SocketBase* operator->() const { return endpoint_; }
    explicit operator bool() const { return endpoint_ != nullptr; }

private:
    explicit EndpointRef(SocketBase* endpoint) : endpoint_(endpoint) {}
    SocketBase* endpoint_ = nullptr;
};

}  // namespace tolvane::transport
