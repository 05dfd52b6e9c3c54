#pragma once
// A UDP endpoint: one socket, many sources. Each source keeps its own device
// ids, last-activity time and, while the start of a message waits for the
// rest, a receive buffer, so the unfinished bytes of one controller never mix
// with the datagrams of another. Anyone on the network can be a source: the
// bytes held for partial messages over all sources are capped, and the
// buffers appended to least recently are dropped first.

#include <ace/SOCK_Dgram.h>
#include <list>
#include <map>
#include <mutex>

#include "service/transport/socket_base.h"

namespace tolvane::transport {

// Threads: handle_timeout, handle_close, receive, receiveSome,
// receiveDatagram, appendReceived, receiveBufferFor and afterReceivePass run
// on the reactor thread only (asserted in debug builds): lastDatagram_,
// open_ and droppedUnlogged_ have no lock. send and the per-source look-ups
// run on any thread; sourcesLock_ guards sources_ (the map and each source's
// ids, times, message count, buffer pointer and counted bytes, not the bytes of its
// ReceiveBuffer, which only the reactor thread reads and writes),
// partialOrder_ and partialBytes_: forget on the maintenance thread drops a
// source's buffer and its count. localAddress_ and maxPartialBytes_ are set
// by the constructor and only read afterwards. The socket is opened by the constructor and closed by
// handle_close or the destructor; other threads may send until then, so the
// service removes the handler only after the message workers have stopped.
class DgramEndpointBase : public SocketBase {
public:
    static constexpr std::size_t kDatagramLimit = 2048;

    static constexpr std::size_t kDefaultMaxPartialBytes = 4 * 1024 * 1024;

    // Binds to `port` on all local addresses; check isOpen() afterwards.
    // At most `maxPartialBytes` wait for the rest of their messages.
    explicit DgramEndpointBase(unsigned short port, std::size_t maxPartialBytes = kDefaultMaxPartialBytes);
    ~DgramEndpointBase() override;

    bool isOpen() const { return open_; }
    unsigned short localPort() const;

    ACE_HANDLE get_handle() const override;
    int handle_timeout(const ACE_Time_Value& now, const void* act) override;
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

    int send(const char* data, std::size_t length, const ACE_INET_Addr* destination) override;
    int receiveSome(char* buffer, std::size_t capacity, const ACE_Time_Value& timeout) override;
    int receive(char* buffer, std::size_t capacity, const ACE_Time_Value& timeout) override;
    std::time_t lastActivity(const std::string& remote) override;
    void touch(const std::string& remote, bool wholeMessage) override;
    Tally tallyOf(const std::string& remote) override;
    void afterMessage(const std::string&) override {}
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

    // Bytes held for partial messages over all sources, and the buffers holding them.
    std::size_t partialBytes();
    std::size_t partialBuffers();

protected:
    // Receives one datagram; returns its length (-1 on error) and its source.
    ssize_t receiveDatagram(ACE_INET_Addr& source);
    // Adds a source to the map; true when it was not known yet.
    bool rememberSource(const std::string& remote);

    std::string lastDatagram_;
    std::size_t lastDatagramRead_ = 0;

private:
    struct Source {
        std::string deviceId;
        std::string shortId;
        std::time_t lastActivity = 0;
        std::time_t firstSeen = std::time(nullptr);
        std::uint64_t messages = 0;
        // Set only while bytes wait; `held` is their count when last counted
        // and `order` the source's place in partialOrder_.
        std::shared_ptr<protocol::ReceiveBuffer> buffer;
        std::size_t held = 0;
        std::list<std::string>::iterator order;
    };
    // Under sourcesLock_.
    void releaseBuffer(Source& source);

    ACE_SOCK_Dgram socket_;
    bool open_ = false;
    std::string localAddress_;
    const std::size_t maxPartialBytes_;
    std::mutex sourcesLock_;
    std::map<std::string, Source> sources_;
    std::list<std::string> partialOrder_;  // sources with a buffer, least recently appended first
    std::size_t partialBytes_ = 0;
    long droppedUnlogged_ = 0;
};

}  // namespace tolvane::transport
