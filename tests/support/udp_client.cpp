/*
 * Gives tests a UDP socket bound to a loopback port the kernel picks, to send datagrams to
 * loopback ports and to wait with poll for one datagram at a time. Two free functions find unused
 * ports by binding to port 0 and reading back the port the kernel chose. The constructor throws if
 * the socket cannot be opened, so a constructed client always has a bound descriptor, which the
 * destructor closes.
 */
#include "tests/support/udp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

UdpClient::UdpClient() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the kernel choose; getsockname then reads the chosen port back into port_, which
    // port() and addressText report.
    sockaddr_in address = loopback(0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot open a UDP socket");
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

UdpClient::~UdpClient() {
    if (fd_ >= 0) ::close(fd_);
}

void UdpClient::sendTo(unsigned short port, const std::string& bytes) {
    sockaddr_in address = loopback(port);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

std::optional<std::string> UdpClient::receive(std::chrono::milliseconds timeout) {
    pollfd ready{fd_, POLLIN, 0};
    // A time-out and a poll error both yield nullopt, so a caller cannot tell them apart.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    // 65536 bytes is larger than any UDP payload, so recv never truncates a datagram.
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// The probe socket closes on return, so the port is free only until something else binds it.
unsigned short freeUdpPort() {
    UdpClient probe;
    return probe.port();
}

unsigned short freeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    unsigned short port = 0;
    // If bind or getsockname fails the result stays 0, and the descriptor is closed either way.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}
