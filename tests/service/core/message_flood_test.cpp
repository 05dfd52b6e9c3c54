// One controller floods the service with valid swipes over UDP while another
// swipes at a modest pace: the other keeps its acknowledgement latency, the
// flood's excess is dropped and counted, and a stop in the middle of the
// flood ends the service at once.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/program_output.h"
#include "tests/support/service_process.h"
#include "tests/support/udp_client.h"
#include "utility/text/charset.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string swipe(const std::string& card, const std::string& device, unsigned ackNo) {
    return card + "|1|" + device + "|4|2026-12-12 09:00:00|1|1|1||||||||" + std::to_string(ackNo);
}

// The acknowledgement of record flag `ackNo` (37 bytes, the flag little-endian inside).
bool acknowledges(const std::string& frame, unsigned ackNo) {
    const char flag[4] = {static_cast<char>(ackNo), static_cast<char>(ackNo >> 8), static_cast<char>(ackNo >> 16),
                          static_cast<char>(ackNo >> 24)};
    return frame.size() == 37 && frame.find(std::string(flag, 4)) != std::string::npos;
}

// A controller that swipes, waits for the acknowledgement and sends the
// swipe again after a second without one, as controllers do.
class MeasuredController {
public:
    explicit MeasuredController(unsigned short port) : port_(port) {}

    // Seconds from the first send of each of `count` swipes to its
    // acknowledgement; swipes not acknowledged within `budget` in all count
    // as an hour.
    std::vector<double> swipeAndMeasure(int count, std::chrono::seconds budget = std::chrono::seconds(30)) {
        const Clock::time_point end = Clock::now() + budget;
        std::vector<double> latencies(count, 3600.0);
        for (int i = 0; i < count && Clock::now() < end; ++i) {
            const unsigned ackNo = ++ackNo_;
            const std::string message = swipe(std::to_string(20000000 + ackNo), "DEV01", ackNo);
            const Clock::time_point start = Clock::now();
            Clock::time_point lastSend = start;
            socket_.sendTo(port_, message);
            while (Clock::now() < end) {
                if (Clock::now() - lastSend > std::chrono::seconds(1)) {
                    socket_.sendTo(port_, message);
                    lastSend = Clock::now();
                }
                auto frame = socket_.receive(milliseconds(100));
                if (frame && acknowledges(*frame, ackNo)) {
                    latencies[i] = std::chrono::duration<double>(Clock::now() - start).count();
                    break;
                }
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return latencies;
    }

    std::string addressText() const { return socket_.addressText(); }

private:
    UdpClient socket_;
    unsigned short port_;
    unsigned ackNo_ = 0;
};

double p99(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() * 99 / 100];
}

// The slowest few, for the failure message.
std::string slowest(std::vector<double> values) {
    std::sort(values.rbegin(), values.rend());
    std::string text;
    for (std::size_t i = 0; i < std::min<std::size_t>(5, values.size()); ++i)
        text += std::to_string(static_cast<int>(values[i] * 1000)) + " ms ";
    return text;
}

// A socket that closes with its owner.
struct OwnedSocket {
    explicit OwnedSocket(int descriptor) : fd(descriptor) {}
    ~OwnedSocket() {
        if (fd >= 0) ::close(fd);
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    int fd;
};

// The web check every swipe asks: "OK" after a millisecond, so a swipe holds
// its worker at least that long on any machine, as a real check would.
class SlowWebCheck {
public:
    SlowWebCheck() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_.fd, 64) != 0 ||
            ::getsockname(listener_.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the web check cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowWebCheck() {
        stop_ = true;
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v?id=%s"; }

private:
    void serve() {
        while (!stop_) {
            pollfd ready{listener_.fd, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            OwnedSocket client(::accept(listener_.fd, nullptr, nullptr));
            if (client.fd < 0) continue;
            std::string request;
            char buffer[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::this_thread::sleep_for(milliseconds(1));
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
            ::send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }

    OwnedSocket listener_;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends valid swipes from one socket, about three thousand a second (more
// than a worker handles with the web check, far less than the event loop
// reads), until it goes.
class Flood {
public:
    explicit Flood(unsigned short port)
        : thread_([this, port] {
              Clock::time_point next = Clock::now();
              for (unsigned n = 0; !stop_;) {
                  // Ten numbers over and over: each swipe is decided and answered, and
                  // the repeats are not stored (the disk stays the measured one's).
                  for (int i = 0; i < 3; ++i, ++n)
                      socket_.sendTo(port, swipe(std::to_string(30000000 + n % 10), "DEV09", n));
                  next += milliseconds(1);
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Flood() {
        stop_ = true;
        thread_.join();
    }
    std::string addressText() const { return socket_.addressText(); }

private:
    UdpClient socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The value of an unlabelled sample on the metrics port; -1 when missing.
double scrapeSample(unsigned short metricsPort, const std::string& name) {
    const std::string metrics =
        runCommand("curl -s --max-time 5 http://127.0.0.1:" + std::to_string(metricsPort) + "/metrics").first;
    const std::size_t at = metrics.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atof(metrics.c_str() + at + name.size() + 2);
}

TEST(MessageFlood, OtherControllersKeepTheirLatencyAndAStopEndsTheServiceAtOnce) {
    const unsigned short port = freeUdpPort();
    const unsigned short metricsPort = freeTcpPort();
    SlowWebCheck web;
    std::string config = shippedServiceConfig(
        SOURCE_DIR, port, {{"server-verify", "3"}, {"online-url", web.url()}, {"not-save-repeat-time", "3600"}});
    config.replace(config.find("\nport=0", config.find("[metrics]")), 7, "\nport=" + std::to_string(metricsPort));
    ServiceProcess service(TOLVANE_BINARY, config);
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000))) << gbkToUtf8(service.logText());

    MeasuredController controller(port);
    const std::vector<double> baseline = controller.swipeAndMeasure(200);

    auto flood = std::make_unique<Flood>(port);
    EXPECT_TRUE(service.waitForLog("丢弃来自" + flood->addressText() + "的消息", milliseconds(5000)))
        << "the flood's excess is dropped and the line names its source";
    const std::vector<double> flooded = controller.swipeAndMeasure(200);
    // A latency comparison within one run: generous for a loaded machine, where the
    // unbounded queue kept the swipes behind the whole flood (none answered in 30 s).
    EXPECT_LE(p99(flooded), 10 * p99(baseline) + 0.1)
        << "slowest without the flood: " << slowest(baseline) << "; with it: " << slowest(flooded);
    EXPECT_GT(scrapeSample(metricsPort, "tolvane_messages_dropped_total"), 0);

    service.signal(SIGTERM);
    const std::optional<int> status = service.waitForExit(milliseconds(5000));
    flood.reset();
    ASSERT_TRUE(status.has_value()) << "the stop waited behind the backlog";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(service.logText().find("丢弃来自" + controller.addressText()), std::string::npos)
        << "the measured controller lost nothing";
}

}  // namespace
