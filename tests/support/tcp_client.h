#pragma once
// A controller's TCP connection to a service under test, on 127.0.0.1.

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// A message as a controller writes it on TCP: a 4-byte big-endian length first.
inline std::string lengthPrefixed(const std::string& bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           bytes;
}

// A controller's TCP connection. `fromPort` binds the local port first
// (shared, so two connections can come from one ip:port); `to` picks the
// loopback address it connects to.
class TcpClient {
public:
    TcpClient(unsigned short port, unsigned short fromPort = 0, const char* to = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(fromPort);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, to, &remote.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~TcpClient() { close(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return connected_; }
    unsigned short port() const { return port_; }
    std::string addressText() const { return "127.0.0.1:" + std::to_string(port_); }
    void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Exactly `count` bytes; fewer when the time runs out or the service closed.
    std::string receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
            if (n <= 0) {
                closedByPeer_ = true;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // True once the service has closed its side.
    bool closedByService(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        receive(1 << 20, timeout);
        return closedByPeer_;
    }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
    bool connected_ = false;
    bool closedByPeer_ = false;
};
