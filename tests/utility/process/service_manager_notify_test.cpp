// Messages to systemd: when the watchdog is due, what the environment asks
// for, and a real tolvane talking to a fake service manager's socket.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/service_process.h"
#include "utility/process/service_manager_notify.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Sets (or with nullptr unsets) environment variables for one scope.
class ScopedEnvironment {
public:
    // Records the current value before changing it, so a name set twice keeps its first saved
    // value earlier in the list.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Restores in reverse order, so for a name set twice the last restore applies the value from
    // before the first set.
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// WATCHDOG_USEC is halved, e.g. 3000000 µs gives a 1500000 µs ping interval. Zero, text that is
// not a number, or a WATCHDOG_PID naming another process give no watchdog.
TEST(WatchdogPingInterval, IsHalfTheManagersIntervalMeantForThisProcess) {
    const std::string self = std::to_string(::getpid());
    struct Case {
        const char* usec;
        std::string pid;
        std::optional<std::chrono::microseconds> expected;
    } cases[] = {
        {nullptr, "", std::nullopt},
        {"3000000", "", std::chrono::microseconds(1500000)},
        {"3000000", self, std::chrono::microseconds(1500000)},
        {"3000000", std::to_string(::getpid() + 1), std::nullopt},  // an inherited watchdog of the parent
        {"0", "", std::nullopt},
        {"soon", "", std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh scope per case, so each case starts from the environment the previous one
        // restored.
        ScopedEnvironment environment;
        environment.set("WATCHDOG_USEC", c.usec);
        environment.set("WATCHDOG_PID", c.pid.empty() ? nullptr : c.pid.c_str());
        EXPECT_EQ(watchdogPingInterval(), c.expected) << (c.usec ? c.usec : "unset") << " pid=" << c.pid;
    }
}

TEST(WatchdogFeeder, PingsOnTheFirstTurnAndThenOnceAnIntervalHasPassed) {
    ScopedEnvironment environment;
    // Unset so the pings go to no socket and only their timing is checked.
    environment.set("NOTIFY_SOCKET", nullptr);
    // Turns are offsets from a fixed zero time point rather than the real clock, so the outcome
    // does not depend on timing.
    const Clock::time_point start{};
    struct Turn {
        int atMs;
        bool pings;
    } turns[] = {{0, true}, {600, false}, {999, false}, {1000, true}, {1900, false}, {2300, true}, {5000, true}};
    WatchdogFeeder feeder(std::chrono::microseconds(1000000));
    for (const Turn& turn : turns) EXPECT_EQ(feeder.onTurn(start + milliseconds(turn.atMs)), turn.pings) << turn.atMs;

    // With no interval, onTurn never asks for a ping.
    WatchdogFeeder withoutWatchdog(std::nullopt);
    EXPECT_FALSE(withoutWatchdog.onTurn(start));
}

// The manager's end of NOTIFY_SOCKET: a unix datagram socket in a folder of the test.
class FakeServiceManager {
public:
    explicit FakeServiceManager(const std::string& path) : path_(path) {
        // SOCK_CLOEXEC keeps this descriptor from being inherited by the service process started
        // later.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address and a copy limit one byte short of sun_path keep room for the
        // terminating zero.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind " + path);
    }
    ~FakeServiceManager() { ::close(fd_); }
    FakeServiceManager(const FakeServiceManager&) = delete;
    FakeServiceManager& operator=(const FakeServiceManager&) = delete;

    const std::string& path() const { return path_; }

    // The next message within `timeout`, nothing when none came.
    std::optional<std::string> receive(milliseconds timeout) {
        // Splits milliseconds into seconds and microseconds, e.g. 1500 ms becomes 1 s and 500000
        // µs.
        timeval limit{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // A datagram longer than 512 bytes is cut to the buffer.
        char buffer[512];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // recv fails once the receive timeout passes, which is reported as no message.
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

    // Every message of the next `span`, each with when it came.
    std::vector<std::pair<std::string, Clock::time_point>> collect(milliseconds span) {
        std::vector<std::pair<std::string, Clock::time_point>> messages;
        const auto until = Clock::now() + span;
        for (auto now = Clock::now(); now < until; now = Clock::now()) {
            // The extra millisecond keeps the timeout above zero. duration_cast drops the
            // fraction, and a zero SO_RCVTIMEO would make recv wait without a limit.
            auto message = receive(std::chrono::duration_cast<milliseconds>(until - now) + milliseconds(1));
            if (message) messages.push_back({*message, Clock::now()});
        }
        return messages;
    }

private:
    std::string path_;
    int fd_ = -1;
};

const char* const kConfig = "[net]\nport=0\nantiback-service-port=0\n";

void writeConfig(const ServiceProcess& service, const std::string& text) {
    ASSERT_TRUE(replaceFileWhole(service.folder().file("config.ini"), text));
}

TEST(ServiceManagerProcess, ReadyWatchdogWhileTheLoopTurnsAndStopping) {
    ServiceProcess service(TOLVANE_BINARY, kConfig);
    FakeServiceManager manager(service.folder().file("notify.sock"));
    {
        // A 3-second watchdog: pings at least every 1.5 s, at the loop's 1-second turns.
        ScopedEnvironment environment;
        environment.set("NOTIFY_SOCKET", manager.path().c_str());
        environment.set("WATCHDOG_USEC", "3000000");
        environment.set("WATCHDOG_PID", nullptr);
        // The variables are set only around start, so the started service inherits them and the
        // test process gets its own back when the scope ends.
        service.start();
    }
    // The log is GBK and is converted for the failure message.
    EXPECT_EQ(manager.receive(milliseconds(10000)), "READY=1") << gbkToUtf8(service.logText());
    EXPECT_NE(service.logText().find("服务启动完成\n"), std::string::npos);

    // 4.5 s covers at least two 1-second loop turns, and every gap between pings must stay under
    // the 3-second watchdog.
    auto pings = manager.collect(milliseconds(4500));
    ASSERT_GE(pings.size(), 2u);
    for (std::size_t i = 0; i < pings.size(); ++i) {
        EXPECT_EQ(pings[i].first, "WATCHDOG=1");
        if (i > 0) {
            EXPECT_LT(pings[i].second - pings[i - 1].second, milliseconds(3000)) << i;
        }
    }

    // A hung loop: no pings for longer than the watchdog's interval.
    writeConfig(service, std::string(kConfig) + "[debug]\nstall-event-loop=1\n");
    // The service picks up the rewritten config and logs the stall before the pings stop.
    ASSERT_TRUE(service.waitForLog("事件循环停转", milliseconds(5000)));
    while (manager.receive(milliseconds(1))) {  // pings sent before the stall
    }
    // Four seconds without a ping is longer than the 3-second watchdog.
    EXPECT_TRUE(manager.collect(milliseconds(4000)).empty());

    // Restoring the config must bring a ping back within one watchdog period.
    writeConfig(service, kConfig);
    EXPECT_EQ(manager.receive(milliseconds(3000)), "WATCHDOG=1");

    service.signal(SIGTERM);
    std::optional<std::string> message;
    // Pings may still arrive between SIGTERM and the stop message, so they are skipped.
    while ((message = manager.receive(milliseconds(5000))) && *message == "WATCHDOG=1") {
    }
    EXPECT_EQ(message, "STOPPING=1");
    // After the stop message the service must exit on its own with status 0.
    auto status = service.waitForExit(milliseconds(5000));
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
