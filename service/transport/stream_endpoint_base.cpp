/*
 * Runs one TCP connection on an ACE reactor. Any thread may call send: it writes straight to the
 * socket while nothing is queued, appends any unwritten tail to a bounded queue, and notifies the
 * reactor thread. That thread's handle_output drains the queue and keeps a write watch and a send
 * timer while bytes remain. Two reactor timers, told apart by the address passed as the timer
 * argument, close connections whose queue stops moving or whose incoming partial message stays
 * incomplete too long. requestClose shuts the socket down from any thread, and the reactor
 * thread's handle_close then clears the queue, closes the socket and drops the endpoint from
 * StreamManager and from the acceptor's StreamConnections.
 */
#include "service/transport/stream_endpoint_base.h"

#include <ace/Reactor.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

#include "service/transport/address_text.h"
#include "service/transport/reactor_thread.h"
#include "service/transport/stream_manager.h"
#include "utility/log/log_throttle.h"
#include "utility/log/run_log.h"
#include "utility/log/time_text.h"

namespace tolvane::transport {

using protocol::ReceiveBuffer;

namespace {

// Wraps a whole-second time in a timeval with zero microseconds so that timeText can format it for
// describe and dump.
std::string localTimeText(std::time_t when) {
    timeval tv{when, 0};
    return timeText("%Y-%m-%d %H:%M:%S", false, tv);
}

// Which of the endpoint's timers went off.
const char kSendTimer = 's';
// handle_timeout compares the timer's act pointer with the addresses of these constants, so their
// char values are never read.
const char kPartialMessageTimer = 'p';

// Clamps negative settings to zero, so -5 becomes 0 ms; a zero partialMessageTimeoutMs keeps
// watchPartialMessage from ever starting its timer.
std::chrono::milliseconds milliseconds(int ms) { return std::chrono::milliseconds(ms > 0 ? ms : 0); }

}  // namespace

// Indexes the endpoint by pointer in live, which holds a copy of its reference, and by peer IP in
// byAddress for per-address caps; setPeer must already have set peerHost.
void StreamConnections::add(StreamEndpointBase* endpoint, const EndpointRef& ref) {
    live.emplace(endpoint, ref);
    byAddress[endpoint->peerHost()].insert(endpoint);
}

void StreamConnections::erase(StreamEndpointBase* endpoint) {
    // An endpoint absent from live returns early, so a second erase leaves byAddress alone; an
    // address whose set empties is dropped, so byAddress lists only addresses that still have
    // connections.
    if (live.erase(endpoint) == 0) return;
    auto it = byAddress.find(endpoint->peerHost());
    if (it == byAddress.end()) return;
    it->second.erase(endpoint);
    if (it->second.empty()) byAddress.erase(it);
}

// The millisecond timeout is split into seconds and microseconds, so 2500 ms gives 2 s and 500000
// us; lastActivity_ is declared before firstSeen_, so firstSeen_ copies the same accept time.
StreamEndpointBase::StreamEndpointBase(const StreamSettings& settings, std::shared_ptr<StreamConnections> connections)
    : SocketBase(false, ACE_Time_Value(settings.timeoutMs / 1000, (settings.timeoutMs % 1000) * 1000)),
      connections_(std::move(connections)),
      maxQueuedBytes_(settings.maxQueuedSendBytes),
      partialMessageTimeout_(milliseconds(settings.partialMessageTimeoutMs)),
      lastActivity_(std::time(nullptr)),
      firstSeen_(lastActivity_) {}

StreamEndpointBase::~StreamEndpointBase() { stream_.close(); }

// peerText_ is the connection key every per-remote method compares against, and peerHost_ keys
// StreamConnections::byAddress; both must be set before registration, since they are read
// afterwards without a lock.
void StreamEndpointBase::setPeer(const ACE_INET_Addr& address) {
    peerAddress_ = address;
    peerText_ = addressText(address);
    char host[INET6_ADDRSTRLEN] = "";
    address.get_host_addr(host, sizeof host);
    peerHost_ = host;
}

// The flag is set before stateLock_ is taken, so send sees it at once; the shutdown is skipped
// once handle_close has set closed_ and may have closed the descriptor.
void StreamEndpointBase::requestClose() {
    closeRequested_.store(true);
    std::lock_guard<std::mutex> guard(stateLock_);
    // The socket becomes readable at its end, which brings the reactor thread
    // to handle_input, and a send in progress fails at once.
    if (!closed_) ::shutdown(stream_.get_handle(), SHUT_RDWR);
}

bool StreamEndpointBase::isClosed() {
    std::lock_guard<std::mutex> guard(stateLock_);
    return closed_;
}

ACE_HANDLE StreamEndpointBase::get_handle() const { return stream_.get_handle(); }

// Returns -1, the value that means no timer, when there is no reactor; 1500 ms becomes
// ACE_Time_Value(1, 500000).
long StreamEndpointBase::scheduleTimer(const void* act, Clock::duration after) {
    ACE_Reactor* r = reactor();
    if (!r) return -1;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(after).count();
    return r->schedule_timer(this, act, ACE_Time_Value(us / 1000000, us % 1000000));
}

// The id goes back to -1 even without a reactor, so a stale id never stops a later schedule.
void StreamEndpointBase::cancelTimer(long& timer) {
    if (timer != -1 && reactor()) reactor()->cancel_timer(timer);
    timer = -1;
}

// Each branch clears the stored id first, because the timer has fired and the check may store a
// fresh one in the same field.
int StreamEndpointBase::handle_timeout(const ACE_Time_Value&, const void* act) {
    assertReactorThread();
    if (act == &kSendTimer) {
        sendTimer_ = -1;
        checkSendProgress();
    } else if (act == &kPartialMessageTimer) {
        partialTimer_ = -1;
        checkPartialMessage();
    }
    return 0;
}

int StreamEndpointBase::handle_close(ACE_HANDLE, ACE_Reactor_Mask mask) {
    assertReactorThread();
    // A close for the write mask alone leaves the connection open; only other masks go on to close
    // it.
    if (mask == ACE_Event_Handler::WRITE_MASK) return 0;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        // closed_ lets the rest run once, even when the reactor calls handle_close again.
        if (closed_) return 0;
        closed_ = true;
        ::shutdown(stream_.get_handle(), SHUT_RDWR);
    }
    // The reactor must not watch a descriptor that is about to be closed.
    watchOutput(false);
    // The send timer is cancelled inside watchOutput(false) and the partial-message timer here, so
    // no timer fires for a closed endpoint.
    cancelTimer(partialTimer_);
    {
        // Under sendLock_, a send already in progress finishes before the descriptor goes, and
        // later sends see isClosed and return -1.
        std::lock_guard<std::mutex> guard(sendLock_);
        queue_.clear();
        stream_.close();
    }
    // The caller (the reactor, or whoever gave up on registering) holds a
    // reference, so the endpoint outlives these releases.
    StreamManager::instance().removeEndpoint(peerText_, this);
    // removeEndpoint drops the registry entry only while it still maps to this endpoint.
    if (connections_) connections_->erase(this);
    return 0;
}

// Loops until the queue empties or the socket stops taking bytes: EINTR retries, EAGAIN or
// EWOULDBLOCK returns true to wait for readiness, and zero bytes or any other error returns false.
bool StreamEndpointBase::writeQueued() {
    while (!queue_.empty()) {
        const std::string_view front = queue_.front();
        const ssize_t n = ::send(stream_.get_handle(), front.data(), front.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            queue_.consume(static_cast<std::size_t>(n));
            lastProgress_ = Clock::now();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    return true;
}

// With an empty queue the frame is tried directly and only its unwritten tail is queued, so 60 of
// 100 bytes sent queues 40; with bytes already queued, nothing is written directly, which keeps
// frames in order.
int StreamEndpointBase::send(const char* data, std::size_t length, const ACE_INET_Addr*) {
    bool failed = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(sendLock_);
        // isClosed takes stateLock_ while sendLock_ is held, the declared lock order.
        if (closeRequested() || isClosed()) return -1;
        logLine("网络通信：发送数据 %s\n", peerText_.c_str());
        std::size_t written = 0;
        if (queue_.empty()) {
            // MSG_NOSIGNAL: a peer that went away is a failed send, not SIGPIPE.
            const ssize_t n = ::send(stream_.get_handle(), data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(length)) return static_cast<int>(length);
            if (n > 0) {
                written = static_cast<std::size_t>(n);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                logLine("网络通信：向 %s 发送数据失败(err=%d)，关闭连接\n", peerText_.c_str(), errno);
                failed = true;
            }
        }
        // With a bound of 1000 and 900 bytes queued, a 150-byte frame that wrote nothing needs
        // 1050 and closes the connection.
        if (!failed && queue_.size() + (length - written) > maxQueuedBytes_) {
            // A peer that takes nothing would hold the memory for good.
            logLine("网络通信：%s 未读取的待发数据超过上限%zu字节，关闭连接\n", peerText_.c_str(), maxQueuedBytes_);
            failed = true;
        }
        if (!failed) {
            // The stall clock starts when the queue goes from empty to holding bytes, not at every
            // append.
            if (queue_.empty()) lastProgress_ = Clock::now();
            queue_.append(std::string_view(data + written, length - written));
            // Only the send that first sets outputWanted_ wakes the reactor; later sends find a
            // drain already pending.
            wake = !outputWanted_;
            outputWanted_ = true;
        }
    }
    if (failed) {
        // Part of a frame may be on the wire: the stream cannot be resynchronised.
        requestClose();
        return -1;
    }
    // The reactor thread writes the queue out; the notification does not
    // wait for room in the reactor's pipe.
    ACE_Time_Value noWait(ACE_Time_Value::zero);
    // The notify happens outside sendLock_, and a missing reactor or a full notification pipe
    // closes the connection, since the queued bytes would never be written.
    if (wake && (!reactor() || reactor()->notify(this, ACE_Event_Handler::WRITE_MASK, &noWait) == -1)) {
        logLine("网络通信：无法通知事件循环发送数据到 %s，关闭连接\n", peerText_.c_str());
        requestClose();
        return -1;
    }
    return static_cast<int>(length);
}

// Once the queue empties, outputWanted_ is cleared so that the next send notifies again; while
// bytes remain, the write watch and the send timer stay on.
int StreamEndpointBase::handle_output(ACE_HANDLE) {
    assertReactorThread();
    bool failed = false;
    bool waiting = false;
    {
        std::lock_guard<std::mutex> guard(sendLock_);
        // After handle_close the queue is cleared and the socket closed, so there is nothing to
        // write.
        if (isClosed()) return 0;
        failed = !writeQueued();
        waiting = !queue_.empty();
        if (!waiting) outputWanted_ = false;
        if (failed) logLine("网络通信：向 %s 发送数据失败(err=%d)，关闭连接\n", peerText_.c_str(), errno);
    }
    if (failed) {
        requestClose();
        // The write watch is dropped on failure because the close is already under way.
        waiting = false;
    }
    watchOutput(waiting);
    // Never -1: after a notification that would close the whole connection.
    return 0;
}

// writeWatched_ records whether register_handler succeeded, so only a registered watch is removed;
// DONT_CALL keeps that removal from calling handle_close. The send timer starts only when none
// runs, so repeated calls do not push its deadline back.
void StreamEndpointBase::watchOutput(bool wanted) {
    ACE_Reactor* r = reactor();
    if (!r) return;
    if (!wanted) {
        if (writeWatched_) r->remove_handler(this, ACE_Event_Handler::WRITE_MASK | ACE_Event_Handler::DONT_CALL);
        writeWatched_ = false;
        cancelTimer(sendTimer_);
        return;
    }
    if (!writeWatched_) writeWatched_ = r->register_handler(this, ACE_Event_Handler::WRITE_MASK) == 0;
    if (sendTimer_ == -1) sendTimer_ = scheduleTimer(&kSendTimer, milliseconds(static_cast<int>(timeout().msec())));
}

// Compares the time since lastProgress_ with the limit and re-arms for the rest instead of
// closing: with a 5000 ms limit and progress 3000 ms ago, it re-arms for 2000 ms.
void StreamEndpointBase::checkSendProgress() {
    const Clock::duration limit = milliseconds(static_cast<int>(timeout().msec()));
    Clock::duration waited{};
    std::size_t held = 0;
    {
        std::lock_guard<std::mutex> guard(sendLock_);
        if (queue_.empty() || isClosed()) return;
        waited = Clock::now() - lastProgress_;
        held = queue_.size();
    }
    if (waited < limit) {
        sendTimer_ = scheduleTimer(&kSendTimer, limit - waited);
        return;
    }
    logLine("网络通信：%s 在%ld毫秒内未读取待发数据(%zu字节)，关闭连接\n", peerText_.c_str(),
            static_cast<long>(timeout().msec()), held);
    requestClose();
}

// The clock restarts when waiting begins or when fewer bytes are held than before the pass, so 40
// before and 10 after means a new message started; bytes that only grew keep the old start, so a
// slow trickle still times out.
void StreamEndpointBase::watchPartialMessage(std::size_t heldBeforePass) {
    assertReactorThread();
    const std::size_t held = buffer_ ? buffer_->count() : 0;
    if (held == 0 || partialMessageTimeout_ == Clock::duration::zero()) {
        partialWaits_ = false;
        cancelTimer(partialTimer_);
        return;
    }
    // A message was taken: what is left is the start of the next one.
    if (!partialWaits_ || held < heldBeforePass) {
        partialWaits_ = true;
        partialSince_ = Clock::now();
    }
    if (partialTimer_ == -1) partialTimer_ = scheduleTimer(&kPartialMessageTimer, partialMessageTimeout_);
}

// The timer was scheduled when waiting began, but partialSince_ may have moved since then, so only
// the remaining time is re-armed.
void StreamEndpointBase::checkPartialMessage() {
    if (!partialWaits_) return;
    const Clock::duration waited = Clock::now() - partialSince_;
    if (waited < partialMessageTimeout_) {
        partialTimer_ = scheduleTimer(&kPartialMessageTimer, partialMessageTimeout_ - waited);
        return;
    }
    // The function-local static throttle is shared by every endpoint, so it limits these lines
    // across all connections; heldBack counts the lines it suppressed.
    static LogThrottle stalled;
    long heldBack = 0;
    if (stalled.allow(std::time(nullptr), heldBack))
        logLine("网络通信：%s 的消息在%ld毫秒内未收完整，关闭连接（此前另有%ld个未记录）\n", peerText_.c_str(),
                static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(partialMessageTimeout_).count()),
                heldBack);
    requestClose();
}

std::size_t StreamEndpointBase::queuedBytes() {
    std::lock_guard<std::mutex> guard(sendLock_);
    return queue_.size();
}

// recv_n keeps reading until capacity is filled or the timeout passes, whereas receive returns
// what a single recv gives.
int StreamEndpointBase::receiveSome(char* buffer, std::size_t capacity, const ACE_Time_Value& timeout) {
    assertReactorThread();
    return static_cast<int>(stream_.recv_n(buffer, capacity, &timeout));
}

int StreamEndpointBase::receive(char* buffer, std::size_t capacity, const ACE_Time_Value& timeout) {
    assertReactorThread();
    return static_cast<int>(stream_.recv(buffer, capacity, &timeout));
}

std::time_t StreamEndpointBase::lastActivity(const std::string&) {
    std::lock_guard<std::mutex> guard(stateLock_);
    return lastActivity_;
}

// Calls for another remote are ignored, as in the other per-remote methods; a whole message adds
// to the count that tallyOf reports.
void StreamEndpointBase::touch(const std::string& remote, bool wholeMessage) {
    if (remote != peerText_) return;
    std::lock_guard<std::mutex> guard(stateLock_);
    lastActivity_ = std::time(nullptr);
    if (wholeMessage) ++messages_;
}

SocketBase::Tally StreamEndpointBase::tallyOf(const std::string& remote) {
    if (remote != peerText_) return Tally{};
    std::lock_guard<std::mutex> guard(stateLock_);
    return {firstSeen_, messages_};
}

bool StreamEndpointBase::hasRemote(const std::string& remote) { return remote == peerText_; }

bool StreamEndpointBase::hasDevice(const std::string& deviceId) {
    std::lock_guard<std::mutex> guard(stateLock_);
    // An empty id never matches, so endpoints that announced no device never look like the same
    // device.
    return !deviceId.empty() && deviceId_ == deviceId;
}

bool StreamEndpointBase::hasDeviceAt(const std::string& remote, const std::string& deviceId) {
    return remote == peerText_ && hasDevice(deviceId);
}

std::string StreamEndpointBase::shortIdOf(const std::string& remote) {
    if (remote != peerText_) return std::string();
    std::lock_guard<std::mutex> guard(stateLock_);
    return shortId_;
}

std::string StreamEndpointBase::deviceIdOf(const std::string& remote) {
    if (remote != peerText_) return std::string();
    std::lock_guard<std::mutex> guard(stateLock_);
    return deviceId_;
}

void StreamEndpointBase::setDeviceIds(const std::string& remote, const std::string& deviceId,
                                      const std::string& shortId) {
    if (remote != peerText_) return;
    std::lock_guard<std::mutex> guard(stateLock_);
    deviceId_ = deviceId;
    shortId_ = shortId;
}

// Only asks for the close; the reactor thread carries it out in handle_close.
void StreamEndpointBase::forget(const std::string& remote) {
    if (remote == peerText_) requestClose();
}

// The buffer is created on first use, so a connection that has sent nothing holds none.
ReceiveBuffer& StreamEndpointBase::buffer() {
    if (!buffer_) buffer_ = std::make_shared<ReceiveBuffer>();
    return *buffer_;
}

void StreamEndpointBase::appendReceived(const std::string& remote, std::string_view bytes) {
    assertReactorThread();
    if (remote == peerText_) buffer().append(bytes);
}

std::shared_ptr<ReceiveBuffer> StreamEndpointBase::receiveBufferFor(const std::string& remote) {
    assertReactorThread();
    // Null until something has been appended for this peer, or when the remote is not this
    // connection's peer.
    return remote == peerText_ ? buffer_ : nullptr;
}

void StreamEndpointBase::afterReceivePass(const std::string&) {
    assertReactorThread();
    if (buffer_) buffer_->compact();
}

std::string StreamEndpointBase::describe() {
    std::lock_guard<std::mutex> guard(stateLock_);
    return "TCP peer=" + peerText_ + ",device=" + deviceId_ + ",time=" + localTimeText(std::time(nullptr)) + "\n";
}

std::string StreamEndpointBase::dump() {
    std::string text = dumpHeading(peerText_);
    std::lock_guard<std::mutex> guard(stateLock_);
    text += " ->globalId=" + deviceId_ + "\n";
    text += " ->shortId=" + shortId_ + "\n";
    text += " ->remote=" + peerText_ + "\n";
    text += " ->isUdp=0\n";
    text += " ->lastTime=" + localTimeText(lastActivity_) + "\n";
    text += "\n";
    return text;
}

}  // namespace tolvane::transport
