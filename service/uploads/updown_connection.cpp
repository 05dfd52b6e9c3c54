/*
 * Wraps one IPv4 TCP connection to the updown server. connectWithin bounds the connect by polling
 * a non-blocking socket, then switches it back to blocking mode. exchange sends one request
 * converted to UTF-8 and cut to kUpdownMessageLimit bytes. It then waits up to the same time-out
 * for a single recv, whose bytes updownReplyText turns into GBK.
 */
#include "service/uploads/updown_connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/uploads/updown_messages.h"
#include "utility/log/run_log.h"
#include "utility/text/charset.h"

namespace tolvane::uploads {

namespace {

int connectWithin(const std::string& ip, int port, int timeoutSeconds) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // An empty address or a failed lookup gives -1 without opening a socket; only the first
    // address found is tried.
    if (ip.empty() || ::getaddrinfo(ip.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    // Non-blocking, so connect returns EINPROGRESS at once and poll can bound the wait.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool ok = fd >= 0;
    if (ok && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ok = errno == EINPROGRESS;
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // Connected only if the socket turned writable within the time-out and SO_ERROR reports no
        // error.
        ok = ok && ::poll(&p, 1, timeoutSeconds * 1000) == 1 &&
             ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::freeaddrinfo(found);
    // Back to blocking mode for send and recv; exchange bounds only the wait for a reply, with
    // poll.
    if (ok) ok = ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    if (!ok && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

}  // namespace

UpdownConnection::UpdownConnection(const std::string& ip, int port, int timeoutSeconds)
    : fd_(connectWithin(ip, port, timeoutSeconds)), timeoutSeconds_(timeoutSeconds) {}

UpdownConnection::~UpdownConnection() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> UpdownConnection::exchange(const std::string& gbkRequest) {
    std::string request = gbkToUtf8(gbkRequest);
    if (request.size() > kUpdownMessageLimit) request.resize(kUpdownMessageLimit);
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
    const ssize_t sent = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    logLine("updown send return %d\n", static_cast<int>(sent));

    pollfd p{fd_, POLLIN, 0};
    std::string reply(kUpdownMessageLimit, '\0');
    ssize_t got = -1;
    // One recv only: a reply split across segments yields just the part that arrived first.
    if (::poll(&p, 1, timeoutSeconds_ * 1000) == 1) got = ::recv(fd_, reply.data(), reply.size(), 0);
    logLine("updown recv return %d\n", static_cast<int>(got));
    // 0 (peer closed), -1 (time-out or error) and nothing received all count as no reply.
    if (got <= 0) return std::nullopt;
    reply.resize(static_cast<std::size_t>(got));
    return updownReplyText(reply);
}

}  // namespace tolvane::uploads
