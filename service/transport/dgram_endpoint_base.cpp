/*
 * Serves many UDP sources from one socket. Per-source state sits in a map under sourcesLock_:
 * device ids, activity times, a message count and an optional receive buffer. Buffers are also
 * linked into partialOrder_ by last append, and their counted bytes are summed in partialBytes_.
 * The reactor thread receives a datagram, appends it to its source's buffer, and lets the receive
 * pass read it. afterReceivePass then recounts the buffer and drops the least recently appended
 * buffers while the total exceeds maxPartialBytes_.
 */
#include "service/transport/dgram_endpoint_base.h"

#include <ace/Log_Msg.h>
#include <cstring>

#include "service/transport/address_text.h"
#include "service/transport/reactor_thread.h"
#include "utility/log/log_throttle.h"
#include "utility/log/run_log.h"
#include "utility/log/time_text.h"

namespace tolvane::transport {

using protocol::ReceiveBuffer;

namespace {

// Whole seconds only; the microsecond field is zero.
std::string localTimeText(std::time_t when) {
    timeval tv{when, 0};
    return timeText("%Y-%m-%d %H:%M:%S", false, tv);
}

}  // namespace

DgramEndpointBase::DgramEndpointBase(unsigned short port, std::size_t maxPartialBytes)
    : SocketBase(true, ACE_Time_Value::zero), maxPartialBytes_(maxPartialBytes) {
    ACE_INET_Addr local(port);
    // No address reuse: a second service on the port must fail here rather
    // than silently take half of the traffic.
    open_ = socket_.open(local, AF_INET, 0, 0) == 0;
    if (open_) {
        // A deep receive queue rides out the moments the event loop is busy;
        // without the privilege for it the system's limit applies.
        int bytes = 4 * 1024 * 1024;
        if (socket_.set_option(SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            socket_.set_option(SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        ACE_INET_Addr bound;
        socket_.get_local_addr(bound);
        // Set only when the bind succeeded; otherwise it stays empty and describe and dump show no
        // local address.
        localAddress_ = addressText(bound);
    }
}

DgramEndpointBase::~DgramEndpointBase() { socket_.close(); }

// Returns 0 when the socket has no bound address, for example after the bind failed.
unsigned short DgramEndpointBase::localPort() const {
    ACE_INET_Addr bound;
    if (socket_.get_local_addr(bound) != 0) return 0;
    return bound.get_port_number();
}

ACE_HANDLE DgramEndpointBase::get_handle() const { return socket_.get_handle(); }

int DgramEndpointBase::handle_timeout(const ACE_Time_Value&, const void*) {
    assertReactorThread();
    ACE_DEBUG((LM_DEBUG, "(%P|%t) timed out for endpoint\n"));
    return 0;
}

int DgramEndpointBase::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
    assertReactorThread();
    // The last reference deletes the endpoint; the socket goes now.
    socket_.close();
    open_ = false;
    return 0;
}

// A datagram longer than kDatagramLimit is cut to its first 2048 bytes. Resetting the read cursor
// makes receive hand out the new datagram from its start.
ssize_t DgramEndpointBase::receiveDatagram(ACE_INET_Addr& source) {
    assertReactorThread();
    char buffer[kDatagramLimit];
    ssize_t n = socket_.recv(buffer, sizeof buffer, source);
    if (n >= 0) {
        lastDatagram_.assign(buffer, static_cast<std::size_t>(n));
        lastDatagramRead_ = 0;
    }
    return n;
}

// try_emplace leaves an existing source untouched. A new one starts with firstSeen set to now and
// no buffer.
bool DgramEndpointBase::rememberSource(const std::string& remote) {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    return sources_.try_emplace(remote).second;
}

int DgramEndpointBase::send(const char* data, std::size_t length, const ACE_INET_Addr* destination) {
    if (destination) {
        logLine("网络通信：发送数据 %s\n", addressText(*destination).c_str());
        return static_cast<int>(socket_.send(data, length, *destination));
    }
    // The sources are copied under the lock and sent to after it is released, so the sends never
    // hold sourcesLock_. The result is the last send's result, or -1 when no remembered address
    // parses.
    std::vector<std::string> remotes;
    {
        std::lock_guard<std::mutex> guard(sourcesLock_);
        for (auto& entry : sources_) remotes.push_back(entry.first);
    }
    int sent = -1;
    for (const std::string& remote : remotes) {
        ACE_INET_Addr address;
        if (!parseAddressText(remote, address)) continue;
        logLine("网络通信：发送数据 %s\n", remote.c_str());
        sent = static_cast<int>(socket_.send(data, length, address));
    }
    return sent;
}

int DgramEndpointBase::receiveSome(char* buffer, std::size_t capacity, const ACE_Time_Value& timeout) {
    return receive(buffer, capacity, timeout);
}

// The timeout is ignored: this only drains lastDatagram_. A 100-byte datagram read with capacity
// 64 yields 64, then 36, then 0.
int DgramEndpointBase::receive(char* buffer, std::size_t capacity, const ACE_Time_Value&) {
    assertReactorThread();
    std::size_t left = lastDatagram_.size() - lastDatagramRead_;
    std::size_t n = capacity < left ? capacity : left;
    std::memcpy(buffer, lastDatagram_.data() + lastDatagramRead_, n);
    lastDatagramRead_ += n;
    return static_cast<int>(n);
}

// An unknown source reads as active now. A known source with no activity yet gets now stored, so
// later calls return that same time.
std::time_t DgramEndpointBase::lastActivity(const std::string& remote) {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    auto it = sources_.find(remote);
    if (it == sources_.end()) return std::time(nullptr);
    if (it->second.lastActivity == 0) it->second.lastActivity = std::time(nullptr);
    return it->second.lastActivity;
}

void DgramEndpointBase::touch(const std::string& remote, bool wholeMessage) {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    // operator[] creates the source when it is unknown, so activity from a source never remembered
    // still gets an entry.
    Source& source = sources_[remote];
    source.lastActivity = std::time(nullptr);
    if (wholeMessage) ++source.messages;
}

SocketBase::Tally DgramEndpointBase::tallyOf(const std::string& remote) {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    auto it = sources_.find(remote);
    if (it == sources_.end()) return Tally{};
    return {it->second.firstSeen, it->second.messages};
}

bool DgramEndpointBase::hasRemote(const std::string& remote) {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    return sources_.count(remote) != 0;
}

bool DgramEndpointBase::hasDevice(const std::string& deviceId) {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    for (auto& entry : sources_)
        if (entry.second.deviceId == deviceId) return true;
    return false;
}

// An empty deviceId never matches, so sources whose ids were never set cannot match.
bool DgramEndpointBase::hasDeviceAt(const std::string& remote, const std::string& deviceId) {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    auto it = sources_.find(remote);
    return it != sources_.end() && !deviceId.empty() && it->second.deviceId == deviceId;
}

std::string DgramEndpointBase::deviceIdOf(const std::string& remote) {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    auto it = sources_.find(remote);
    return it == sources_.end() ? std::string() : it->second.deviceId;
}

std::string DgramEndpointBase::shortIdOf(const std::string& remote) {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    auto it = sources_.find(remote);
    return it == sources_.end() ? std::string() : it->second.shortId;
}

void DgramEndpointBase::setDeviceIds(const std::string& remote, const std::string& deviceId,
                                     const std::string& shortId) {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    Source& source = sources_[remote];
    source.deviceId = deviceId;
    source.shortId = shortId;
}

void DgramEndpointBase::forget(const std::string& remote) {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    auto it = sources_.find(remote);
    if (it == sources_.end()) return;
    // The buffer goes first so that partialBytes_ and partialOrder_ lose this source's share
    // before its entry and list iterator disappear.
    releaseBuffer(it->second);
    sources_.erase(it);
}

// Keeps the totals consistent: subtracts the counted bytes and unlinks the source from
// partialOrder_. A source without a buffer is left as it is.
void DgramEndpointBase::releaseBuffer(Source& source) {
    if (!source.buffer) return;
    partialBytes_ -= source.held;
    source.held = 0;
    partialOrder_.erase(source.order);
    source.buffer.reset();
}

void DgramEndpointBase::appendReceived(const std::string& remote, std::string_view bytes) {
    assertReactorThread();
    if (bytes.empty()) return;
    std::lock_guard<std::mutex> guard(sourcesLock_);
    Source& source = sources_[remote];
    // A new buffer joins the end of partialOrder_. An existing one is spliced to the end, which
    // moves it without invalidating its stored iterator.
    if (!source.buffer) {
        source.buffer = std::make_shared<ReceiveBuffer>();
        source.order = partialOrder_.insert(partialOrder_.end(), remote);
    } else {
        partialOrder_.splice(partialOrder_.end(), partialOrder_, source.order);
    }
    // Only the bytes the buffer reports as taken are counted, which may be fewer than offered.
    const std::size_t taken = source.buffer->append(bytes);
    source.held += taken;
    partialBytes_ += taken;
}

std::shared_ptr<ReceiveBuffer> DgramEndpointBase::receiveBufferFor(const std::string& remote) {
    assertReactorThread();
    std::lock_guard<std::mutex> guard(sourcesLock_);
    auto it = sources_.find(remote);
    return it == sources_.end() ? nullptr : it->second.buffer;
}

void DgramEndpointBase::afterReceivePass(const std::string& remote) {
    assertReactorThread();
    long dropped = 0;
    {
        std::lock_guard<std::mutex> guard(sourcesLock_);
        auto it = sources_.find(remote);
        if (it != sources_.end() && it->second.buffer) {
            Source& source = it->second;
            if (source.buffer->count() == 0) {
                releaseBuffer(source);
            } else {
                source.buffer->compact();
                // Recounts from the buffer after the pass consumed bytes. With held 300 and 100
                // bytes left, partialBytes_ falls by 200.
                partialBytes_ = partialBytes_ - source.held + source.buffer->count();
                source.held = source.buffer->count();
            }
        }
        // Over the cap the sources that went quiet mid-message go first.
        while (partialBytes_ > maxPartialBytes_ && !partialOrder_.empty()) {
            // Each release unlinks the front source, so the loop always advances; it may drop the
            // buffer of the source just processed.
            releaseBuffer(sources_.at(partialOrder_.front()));
            ++dropped;
        }
    }
    if (dropped == 0) return;
    // Drops accumulate until the throttle allows a log line, and that line reports the whole
    // accumulated count.
    droppedUnlogged_ += dropped;
    static LogThrottle overCap;
    long heldBack = 0;
    if (overCap.allow(std::time(nullptr), heldBack)) {
        logLine("网络通信：未完成消息的缓存超过上限%zu字节，丢弃最早的%ld个缓存\n", maxPartialBytes_, droppedUnlogged_);
        droppedUnlogged_ = 0;
    }
}

std::size_t DgramEndpointBase::partialBytes() {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    return partialBytes_;
}

std::size_t DgramEndpointBase::partialBuffers() {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    return partialOrder_.size();
}

std::string DgramEndpointBase::describe() {
    std::lock_guard<std::mutex> guard(sourcesLock_);
    return "UDP local=" + localAddress_ + ",sources=" + std::to_string(sources_.size()) +
           ",time=" + localTimeText(std::time(nullptr)) + "\n";
}

std::string DgramEndpointBase::dump() {
    // The heading is built before sourcesLock_ is taken.
    std::string text = dumpHeading(localAddress_);
    std::lock_guard<std::mutex> guard(sourcesLock_);
    for (auto& [remote, source] : sources_) {
        text += " ->globalId=" + source.deviceId + "\n";
        text += " ->shortId=" + source.shortId + "\n";
        text += " ->remote=" + remote + "\n";
        text += " ->isUdp=1\n";
        text += " ->lastTime=" + localTimeText(source.lastActivity) + "\n";
        text += "\n";
    }
    return text;
}

}  // namespace tolvane::transport
