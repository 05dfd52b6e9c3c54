#pragma once
// A controller's UDP socket on 127.0.0.1 for tests.

#include <chrono>
#include <optional>
#include <string>

class UdpClient {
public:
    UdpClient();
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    void sendTo(unsigned short port, const std::string& bytes);
    // One datagram, or nothing within the time-out.
    std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    unsigned short port() const { return port_; }
    std::string addressText() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// A port that was free a moment ago.
unsigned short freeUdpPort();
// A TCP port on 127.0.0.1 that was free a moment ago (for servers a test starts).
unsigned short freeTcpPort();
