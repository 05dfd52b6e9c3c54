// The smallest thing that answers a swipe: reads each datagram and sends back
// the acknowledgement frame of its record number at once. The benchmark
// measures the simulator against it to see what the network path alone costs.
//
// With --sync FILE it first writes every datagram it has read to FILE and
// waits for fdatasync, as tolvane's journal does before it acknowledges: the
// least an acknowledgement that means "on disk" can cost on this machine.
// The datagrams waiting together share one write and one sync; FILE is
// filled with zeros (and synced) at start and written round, so a sync never
// changes its size.
//   ack_echo PORT [--sync FILE]

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "service/protocol/command_frames.h"

using namespace tolvane::protocol;

namespace {

constexpr off_t kRingBytes = 16 * 1024 * 1024;
constexpr std::size_t kMostWaiting = 256;

struct Datagram {
    std::string text;
    sockaddr_in from{};
    socklen_t fromLength = sizeof(sockaddr_in);
};

// The file the synced echo writes to; -1 on failure.
int openRing(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    static const char zeros[64 * 1024] = {};
    for (off_t at = 0; at < kRingBytes; at += static_cast<off_t>(sizeof zeros))
        if (::pwrite(fd, zeros, sizeof zeros, at) != static_cast<ssize_t>(sizeof zeros)) return -1;
    return ::fdatasync(fd) == 0 ? fd : -1;
}

// Everything read: each datagram once, on the ring, then one sync.
bool keep(int fd, off_t& at, const std::vector<Datagram>& batch) {
    std::string bytes;
    for (const Datagram& d : batch) bytes += d.text;
    if (at + static_cast<off_t>(bytes.size()) > kRingBytes) at = 0;
    if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) return false;
    at += static_cast<off_t>(bytes.size());
    return ::fdatasync(fd) == 0;
}

void acknowledge(int socket, const Datagram& d) {
    const std::size_t bar = d.text.rfind('|');
    if (bar == std::string::npos) return;
    const std::string ack =
        buildSyncAckFrame(static_cast<std::uint32_t>(std::strtoul(d.text.c_str() + bar + 1, nullptr, 10)));
    ::sendto(socket, ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&d.from), d.fromLength);
}

}  // namespace

int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 50001;
    const char* syncPath = argc > 3 && std::strcmp(argv[2], "--sync") == 0 ? argv[3] : nullptr;
    int ring = -1;
    off_t ringAt = 0;
    if (syncPath && (ring = openRing(syncPath)) < 0) {
        std::perror(syncPath);
        return 1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return 1;
    char buffer[4096];
    std::vector<Datagram> batch;
    for (;;) {
        batch.clear();
        // Waits for the first datagram, then takes whatever else is there.
        while (batch.size() < kMostWaiting) {
            const int flags = batch.empty() ? 0 : MSG_DONTWAIT;
            Datagram d;
            const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, flags, reinterpret_cast<sockaddr*>(&d.from),
                                         &d.fromLength);
            if (n < 0 && flags != 0) break;
            if (n <= 0) continue;
            d.text.assign(buffer, static_cast<std::size_t>(n));
            batch.push_back(std::move(d));
            if (ring < 0) break;  // the plain echo answers each at once
        }
        if (ring >= 0 && !keep(ring, ringAt, batch)) {
            std::perror(syncPath);
            return 1;
        }
        for (const Datagram& d : batch) acknowledge(fd, d);
    }
}
