// The smallest thing that answers a swipe: reads each datagram and sends back
// the acknowledgement frame of its record number at once. The benchmark
// measures the simulator against it to see what the network path alone costs.
//   ack_echo PORT

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "service/protocol/command_frames.h"

int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 50001;
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return 1;
    char buffer[4096];
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) continue;
        std::string text(buffer, static_cast<std::size_t>(n));
        std::size_t bar = text.rfind('|');
        if (bar == std::string::npos) continue;
        const std::string ack = buildSyncAckFrame(static_cast<std::uint32_t>(std::strtoul(text.c_str() + bar + 1, nullptr, 10)));
        ::sendto(fd, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}
