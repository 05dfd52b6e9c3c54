/*
 * Wraps a local SOCK_SEQPACKET socket for both sides: the service opens a PipeListener and accepts
 * clients, and a client uses callPipe to connect, send one request and collect reply messages.
 * Each recv or send moves exactly one message, so readPipeMessage's buffer of limit + 1 bytes is
 * what tells a too-long message apart. setPipeTimeouts bounds blocking reads and writes, and
 * connectTo applies it before connecting so a connect is bounded too.
 */
#include "service/management/pipe_socket.h"

#include <cerrno>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tolvane::management {

namespace {

// The address is zeroed first, so the copy needs no terminator; a path of sizeof(sun_path) bytes
// or more would leave no room for one and is refused.
bool socketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    path.copy(address.sun_path, path.size());
    return true;
}

// With a time-out, also the connect waits no longer: a local socket's
// connect waits for room in a full listen queue for the send time-out.
int connectTo(const std::string& path, int timeoutMs = 0) {
    sockaddr_un address;
    if (!socketAddress(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (timeoutMs > 0) setPipeTimeouts(fd, timeoutMs);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // errno is kept across close, so the caller sees connect's own error, such as the
        // ECONNREFUSED that open tests for.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

std::string pipeSocketPath(std::string_view name) { return "run/" + std::string(name) + ".sock"; }

PipeListener::~PipeListener() { close(); }

// close comes first, so reopening releases a previously bound socket and unlinks its file.
bool PipeListener::open(const std::string& path) {
    close();
    sockaddr_un address;
    if (!socketAddress(path, address)) return false;
    std::error_code ignored;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // Errors are ignored here: a missing directory makes bind fail and report it.
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    auto bindIt = [&] { return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0; };
    bool bound = bindIt();
    if (!bound && errno == EADDRINUSE) {
        // A connect with a 1 s limit tells a live server from a stale file. If it connects, open
        // fails with EADDRINUSE. Only ECONNREFUSED removes the file and retries bind once; any
        // other error leaves bound false.
        int probe = connectTo(path, 1000);
        if (probe >= 0) {
            ::close(probe);
            errno = EADDRINUSE;
        } else if (errno == ECONNREFUSED) {
            ::unlink(path.c_str());
            bound = bindIt();
        }
    }
    // A backlog of 4: further clients wait in connect, up to their own time-out, while the proxy
    // serves one.
    if (!bound || ::chmod(path.c_str(), 0660) != 0 || ::listen(fd, 4) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // Set only on success, so close unlinks only a file this listener bound itself.
    fd_ = fd;
    path_ = path;
    return true;
}

int PipeListener::accept(int waitMs) {
    if (fd_ < 0) return -1;
    pollfd ready{fd_, POLLIN, 0};
    // No client within waitMs and a poll error both give -1.
    if (::poll(&ready, 1, waitMs) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

// Checking fd_ makes a second close, or the destructor after close, do nothing.
void PipeListener::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
    fd_ = -1;
}

void setPipeTimeouts(int fd, int timeoutMs) {
    // Example: 2500 ms gives 2 s and 500000 µs. Once the time passes, recv or send fails instead
    // of blocking.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

std::optional<std::string> readPipeMessage(int fd, std::size_t limit) {
    // One recv takes one whole message; bytes of it past the buffer are lost, so a longer message
    // comes back as exactly limit + 1 bytes.
    std::string buffer(limit + 1, '\0');
    ssize_t got;
    do {
        got = ::recv(fd, buffer.data(), buffer.size(), 0);
    } while (got < 0 && errno == EINTR);
    // An empty message also returns 0 from recv, so it reads as null just like an orderly close.
    if (got <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
}

bool pipePeerGone(int fd) {
    pollfd peer{fd, POLLRDHUP, 0};
    return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

int writePipeMessage(int fd, std::string_view message) {
    // MSG_NOSIGNAL: a client that went away is a failed write, not SIGPIPE.
    ssize_t sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

std::optional<std::vector<std::string>> callPipe(const std::string& path, std::string_view request,
                                                 int timeoutMs, std::size_t maxAnswers) {
    int fd = connectTo(path, timeoutMs);
    if (fd < 0) return std::nullopt;
    if (writePipeMessage(fd, request) != static_cast<int>(request.size())) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> answers;
    while (answers.size() < maxAnswers) {
        // An answer longer than 256 KiB comes back cut to 256 KiB + 1 bytes.
        std::optional<std::string> answer = readPipeMessage(fd, 256 * 1024);
        if (!answer) break;
        answers.push_back(std::move(*answer));
    }
    ::close(fd);
    // Empty when the request went out but nothing came back before the time-out or the close.
    return answers;
}

}  // namespace tolvane::management
