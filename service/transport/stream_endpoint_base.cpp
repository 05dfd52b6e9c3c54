#include "service/transport/stream_endpoint_base.h"

#include <ace/Log_Msg.h>
#include <cerrno>
#include <sys/socket.h>

#include "service/transport/address_text.h"
#include "service/transport/reactor_thread.h"
#include "service/transport/stream_manager.h"
#include "utility/log/run_log.h"
#include "utility/log/time_text.h"

namespace {

std::string localTimeText(std::time_t when) {
    timeval tv{when, 0};
    return timeText("%Y-%m-%d %H:%M:%S", false, tv);
}

}  // namespace

StreamEndPointBase::StreamEndPointBase(const ACE_Time_Value& timeout, std::shared_ptr<StreamConnections> connections)
    : SocketBase(false, timeout), connections_(std::move(connections)), lastActivity_(std::time(nullptr)) {}

StreamEndPointBase::~StreamEndPointBase() { stream_.close(); }

void StreamEndPointBase::setPeer(const ACE_INET_Addr& address) {
    peerAddress_ = address;
    peerText_ = addressText(address);
}

void StreamEndPointBase::requestClose() {
    closeRequested_.store(true);
    std::lock_guard<std::mutex> guard(stateLock_);
    // The socket becomes readable at its end, which brings the reactor thread
    // to handle_input, and a send in progress fails at once.
    if (!closed_) ::shutdown(stream_.get_handle(), SHUT_RDWR);
}

ACE_HANDLE StreamEndPointBase::get_handle() const { return stream_.get_handle(); }

int StreamEndPointBase::handle_timeout(const ACE_Time_Value&, const void*) {
    assertReactorThread();
    ACE_DEBUG((LM_DEBUG, "(%P|%t) timed out for endpoint\n"));
    return 0;
}

int StreamEndPointBase::handle_close(ACE_HANDLE, ACE_Reactor_Mask mask) {
    assertReactorThread();
    if (mask == ACE_Event_Handler::WRITE_MASK) return 0;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (closed_) return 0;
        closed_ = true;
        ::shutdown(stream_.get_handle(), SHUT_RDWR);
    }
    {
        std::lock_guard<std::mutex> guard(sendLock_);
        stream_.close();
    }
    // The caller (the reactor, or whoever gave up on registering) holds a
    // reference, so the endpoint outlives these releases.
    StreamManager::instance().removeEndpoint(peerText_, this);
    if (connections_) connections_->live.erase(this);
    return 0;
}

int StreamEndPointBase::send(const char* data, std::size_t length, const ACE_INET_Addr*) {
    std::lock_guard<std::mutex> guard(sendLock_);
    {
        std::lock_guard<std::mutex> state(stateLock_);
        if (closed_) return -1;
    }
    logLine("网络通信：发送数据 %s\n", peerText_.c_str());
    std::size_t sent = 0;
    // MSG_NOSIGNAL: a peer that went away is a failed send, not SIGPIPE.
    const ssize_t n = stream_.send_n(data, length, MSG_NOSIGNAL, &timeout(), &sent);
    if (n == static_cast<ssize_t>(length)) return static_cast<int>(length);
    const int error = errno;
    if (sent > 0) {
        // Half a frame on the wire: the stream cannot be resynchronised.
        logLine("网络通信：向 %s 发送数据未完成(%zu/%zu字节,err=%d)，关闭连接\n", peerText_.c_str(), sent, length, error);
    } else {
        logLine("网络通信：向 %s 发送数据失败(err=%d)\n", peerText_.c_str(), error);
    }
    if (sent > 0 || error == EPIPE || error == ECONNRESET) requestClose();
    return -1;
}

int StreamEndPointBase::receiveSome(char* buffer, std::size_t capacity, const ACE_Time_Value& timeout) {
    assertReactorThread();
    return static_cast<int>(stream_.recv_n(buffer, capacity, &timeout));
}

int StreamEndPointBase::receive(char* buffer, std::size_t capacity, const ACE_Time_Value& timeout) {
    assertReactorThread();
    return static_cast<int>(stream_.recv(buffer, capacity, &timeout));
}

std::time_t StreamEndPointBase::lastActivity(const std::string&) {
    std::lock_guard<std::mutex> guard(stateLock_);
    return lastActivity_;
}

void StreamEndPointBase::touch(const std::string& remote) {
    if (remote != peerText_) return;
    std::lock_guard<std::mutex> guard(stateLock_);
    lastActivity_ = std::time(nullptr);
}

bool StreamEndPointBase::hasRemote(const std::string& remote) { return remote == peerText_; }

bool StreamEndPointBase::hasDevice(const std::string& deviceId) {
    std::lock_guard<std::mutex> guard(stateLock_);
    return !deviceId.empty() && deviceId_ == deviceId;
}

bool StreamEndPointBase::hasDeviceAt(const std::string& remote, const std::string& deviceId) {
    return remote == peerText_ && hasDevice(deviceId);
}

std::string StreamEndPointBase::shortIdOf(const std::string& remote) {
    if (remote != peerText_) return std::string();
    std::lock_guard<std::mutex> guard(stateLock_);
    return shortId_;
}

std::string StreamEndPointBase::deviceIdOf(const std::string& remote) {
    if (remote != peerText_) return std::string();
    std::lock_guard<std::mutex> guard(stateLock_);
    return deviceId_;
}

void StreamEndPointBase::setDeviceIds(const std::string& remote, const std::string& deviceId,
                                      const std::string& shortId) {
    if (remote != peerText_) return;
    std::lock_guard<std::mutex> guard(stateLock_);
    deviceId_ = deviceId;
    shortId_ = shortId;
}

void StreamEndPointBase::forget(const std::string& remote) {
    if (remote == peerText_) requestClose();
}

ReceiveBuffer& StreamEndPointBase::buffer() {
    if (!buffer_) buffer_ = std::make_shared<ReceiveBuffer>();
    return *buffer_;
}

void StreamEndPointBase::appendReceived(const std::string& remote, std::string_view bytes) {
    assertReactorThread();
    if (remote == peerText_) buffer().append(bytes);
}

std::shared_ptr<ReceiveBuffer> StreamEndPointBase::receiveBufferFor(const std::string& remote) {
    assertReactorThread();
    return remote == peerText_ ? buffer_ : nullptr;
}

void StreamEndPointBase::afterReceivePass(const std::string&) {
    assertReactorThread();
    if (buffer_) buffer_->compact();
}

std::string StreamEndPointBase::describe() {
    std::lock_guard<std::mutex> guard(stateLock_);
    return "TCP peer=" + peerText_ + ",device=" + deviceId_ + ",time=" + localTimeText(std::time(nullptr)) + "\n";
}

std::string StreamEndPointBase::dump() {
    std::string text = "local=" + peerText_ + ",data=" + std::to_string(pipeReplyCount()) +
                       ",state=" + std::to_string(state) + "\n";
    std::lock_guard<std::mutex> guard(stateLock_);
    text += " ->globalId=" + deviceId_ + "\n";
    text += " ->shortId=" + shortId_ + "\n";
    text += " ->remote=" + peerText_ + "\n";
    text += " ->isUdp=0\n";
    text += " ->lastTime=" + localTimeText(lastActivity_) + "\n";
    text += "\n";
    return text;
}
