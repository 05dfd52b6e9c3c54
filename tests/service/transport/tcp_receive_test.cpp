// TCP connections on the service port with real sockets on 127.0.0.1:
// greetings, probes, length-prefixed forms, replies over the connection,
// replacement, empty reads, the working mode and the connection cap.

#include <ace/Reactor.h>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "service/protocol/command_frames.h"
#include "service/protocol/envelope.h"
#include "service/swipe/working_mode.h"
#include "service/transport/client_acceptor.h"
#include "service/transport/device_sender.h"
#include "service/transport/reactor_thread.h"
#include "service/transport/socket_test_input.h"
#include "service/transport/stream_manager.h"
#include "tests/support/reactor_loop.h"
#include "tests/support/run_folder.h"
#include "tests/support/tcp_client.h"
#include "tests/support/udp_client.h"
#include "tests/support/temp_dir.h"

namespace {

using std::chrono::milliseconds;

class RecordingSink : public MessageSink {
public:
    void dispatch(std::unique_ptr<QueuedMessage> message) override {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(*message);
        changed_.notify_all();
    }
    void sendWorkingMode(const ACE_INET_Addr& peer) override {
        if (workingModeTime) ::sendWorkingMode(peer, windows, workingModeTime.load());
    }
    std::vector<QueuedMessage> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, milliseconds(3000), [&] { return messages_.size() >= count; });
        return messages_;
    }

    WorkingModeWindows windows;
    std::atomic<std::time_t> workingModeTime{0};  // 0: no working mode sent

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<QueuedMessage> messages_;
};

const std::string kGreeting = "\xCA";
const std::string kProbe("\x00\x00\x00\x01\xC9", 5);

std::string lengthPrefixed(const std::string& bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    std::string prefix{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
    return prefix + bytes;
}

std::string recordEnvelope(const std::string& body, std::uint32_t flag = 0) {
    return buildEnvelope(kCardRecord, flag, body);
}

class TcpEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        StreamManager::instance().clear();
        acceptor = std::make_unique<ClientAcceptor>(&sink, StreamSettings{}, ReceiveSettings{});
        ASSERT_EQ(acceptor->open(ACE_INET_Addr(u_short(0)), &reactor), 0);
        port = acceptor->localPort();
        loop.start();
    }
    void TearDown() override {
        loop.stop();
        acceptor->closeAll();
        StreamManager::instance().clear();
    }
    // Connects and takes the greeting.
    std::unique_ptr<TcpClient> connect(unsigned short fromPort = 0, const char* to = "127.0.0.1") {
        auto client = std::make_unique<TcpClient>(port, fromPort, to);
        EXPECT_TRUE(client->connected());
        EXPECT_EQ(client->receive(1), kGreeting);
        return client;
    }
    // The service's end of a connection, by the controller's address.
    static EndpointRef endpointOf(const std::string& key) {
        for (const auto& [entryKey, ref] : StreamManager::instance().entries())
            if (entryKey == key) return ref;
        return EndpointRef();
    }
    bool logHas(const std::string& line) { return run.logText().find(line) != std::string::npos; }
    // The reactor thread logs; give it a moment.
    bool waitForLog(const std::string& line) {
        for (int i = 0; i < 150 && !logHas(line); ++i) std::this_thread::sleep_for(milliseconds(20));
        return logHas(line);
    }

    RunFolder run;
    RecordingSink sink;
    ReactorLoop loop;
    ACE_Reactor& reactor = loop.reactor();
    std::unique_ptr<ClientAcceptor> acceptor;
    unsigned short port = 0;
};

TEST_F(TcpEndpoint, ProbeIsAnsweredAndTheConnectionStaysOpen) {
    auto controller = connect();
    EXPECT_TRUE(waitForLog("来自 " + controller->addressText() + " 的设备已经连接\n"));
    for (int round = 0; round < 2; ++round) {
        controller->send(kProbe);
        EXPECT_EQ(controller->receive(1), "\xC9") << "round " << round;
    }
    EXPECT_TRUE(StreamManager::instance().contains(controller->addressText()));
    EXPECT_TRUE(sink.waitFor(0).empty()) << "probes never reach the handlers";
}

TEST_F(TcpEndpoint, LengthPrefixedFormsReachTheHandlerWhateverTheWrites) {
    const std::string a = recordEnvelope("11112222|first", 1);
    const std::string b = recordEnvelope("33334444|second", 2);
    const std::string pa = lengthPrefixed(a), pb = lengthPrefixed(b);
    const struct {
        const char* what;
        std::vector<std::string> writes;
        std::vector<std::string> expected;
    } cases[] = {
        {"one envelope", {pa}, {a}},
        {"split inside the length", {pa.substr(0, 2), pa.substr(2)}, {a}},
        {"split inside the body", {pa.substr(0, 11), pa.substr(11)}, {a}},
        {"two in one write", {pa + pb}, {a, b}},
        {"probe then envelope", {kProbe + pa}, {a}},
    };
    std::size_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto controller = connect();
        for (const std::string& write : c.writes) {
            controller->send(write);
            std::this_thread::sleep_for(milliseconds(30));
        }
        total += c.expected.size();
        std::vector<QueuedMessage> got = sink.waitFor(total);
        ASSERT_EQ(got.size(), total);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const QueuedMessage& m = got[total - c.expected.size() + i];
            EXPECT_EQ(m.data, c.expected[i]);
            EXPECT_EQ(m.sourceText, controller->addressText());
            EXPECT_FALSE(m.fromUdp);
        }
    }
}

TEST_F(TcpEndpoint, ReplyToTheSenderGoesBackOverTheSameConnection) {
    auto controller = connect();
    controller->send(lengthPrefixed(recordEnvelope("11112222|a", 7)));
    std::vector<QueuedMessage> got = sink.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    ReplyTarget target;
    target.address = got[0].source;
    ASSERT_GT(sendSyncAck(target, 7), 0);
    // Byte 26 is the frame counter, different for every frame built.
    const std::string ack = buildSyncAckFrame(7);
    const std::string answer = controller->receive(ack.size());
    ASSERT_EQ(answer.size(), ack.size());
    EXPECT_EQ(answer.substr(0, 26), ack.substr(0, 26));
    EXPECT_EQ(answer.substr(27, 4), ack.substr(27, 4));

    // An acknowledgement leaves at once: without this the kernel holds it
    // back until the controller's next message acknowledges the last one.
    const EndpointRef endpoint = endpointOf(controller->addressText());
    ASSERT_TRUE(endpoint);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(::getsockopt(endpoint->get_handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
}

TEST_F(TcpEndpoint, SecondConnectionFromTheSameAddressReplacesTheFirst) {
    auto first = connect();
    // The same ip:port, to another loopback address of the same listener.
    auto second = connect(first->port(), "127.0.0.2");
    EXPECT_TRUE(waitForLog("警告：来自相同的源地址的连接已经存在，断开现有连接\n"));
    EXPECT_TRUE(first->closedByService()) << "the older connection is closed";
    EXPECT_TRUE(StreamManager::instance().contains(first->addressText()));
    second->send(kProbe);
    EXPECT_EQ(second->receive(1), "\xC9") << "the newer one stays";
    // The old connection's close left the newer one's key alone.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(StreamManager::instance().contains(second->addressText()));
    EXPECT_EQ(acceptor->connectionCount(), 1u);
}

TEST_F(TcpEndpoint, PeerThatClosesIsClosedOnThe31stEmptyRead) {
    auto controller = connect();
    const std::string peer = controller->addressText();
    controller->close();
    EXPECT_TRUE(waitForLog("未收到任何数据(30次,err="));
    EXPECT_TRUE(logHas("未收到任何数据(30次)\n"));
    EXPECT_FALSE(logHas("未收到任何数据(31次)\n"));
    EXPECT_TRUE(logHas(",INT=4)，关闭通信句柄。对端=" + peer + "\n"));
    EXPECT_TRUE(waitForLog("来自 " + peer + " 的设备已经断开\n"));
    EXPECT_FALSE(StreamManager::instance().contains(peer));
}

// A frame that cannot be written whole within the time-out would leave the
// controller misreading every later byte: the connection is closed instead.
TEST_F(TcpEndpoint, AFrameNotWrittenWholeInTimeClosesTheConnection) {
    auto controller = connect();  // and never reads again
    ASSERT_TRUE(waitForLog("来自 " + controller->addressText() + " 的设备已经连接\n"));
    const EndpointRef endpoint = endpointOf(controller->addressText());
    ASSERT_TRUE(endpoint);
    // Far more than the two sockets' buffers hold.
    const std::string frame(64 << 20, '\x55');
    EXPECT_LT(endpoint->send(frame.data(), frame.size(), nullptr), static_cast<int>(frame.size()));
    for (int i = 0; i < 150 && StreamManager::instance().contains(controller->addressText()); ++i)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(StreamManager::instance().contains(controller->addressText())) << "closed and forgotten";
    EXPECT_LT(endpoint->send("x", 1, nullptr), 1) << "nothing more goes out on it";
}

// Out of descriptors, accept fails: the acceptor pauses and then takes the
// waiting connection, instead of leaving TCP off until a restart.
TEST_F(TcpEndpoint, RunningOutOfDescriptorsPausesAcceptingAndThenGoesOn) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor number below the limit taken but one, which the
    // controller's socket in this process gets: none is left to accept it.
    rlimit tight = saved;
    tight.rlim_cur = 256;
    std::vector<int> fillers;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    ASSERT_FALSE(fillers.empty());
    ::close(fillers.back());
    fillers.pop_back();
    TcpClient controller(port);
    // Not even the log can be read meanwhile: wait, then give the descriptors back.
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    for (int fd : fillers) ::close(fd);
    ASSERT_TRUE(controller.connected());
    EXPECT_TRUE(waitForLog("网络通信：文件描述符不足，暂停接受TCP连接1秒\n")) << run.logText();
    EXPECT_TRUE(logHas("accept client fail, error code = " + std::to_string(EMFILE)));
    EXPECT_EQ(controller.receive(1, milliseconds(5000)), kGreeting) << "accepted once descriptors are back";
}

TEST_F(TcpEndpoint, WorkingModeFollowsEveryMessageByTheTimeOfDay) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(65534);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        GTEST_SKIP() << "port 65534 is taken on this host";
    }
    auto received = [fd]() -> std::string {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) return {};
        char buffer[64];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    };
    // 12:00 and 20:00 in UTC+8.
    const std::time_t noon = 4 * 3600, evening = 12 * 3600;
    const struct {
        const char* what;
        std::time_t now;
        int mode3;
        int expected;  // -1: nothing sent
    } cases[] = {
        {"12:00 in window 1", noon, 2, 1},
        {"20:00 outside", evening, 2, 2},
        {"20:00 outside without mode 3", evening, -1, -1},
    };
    auto controller = connect();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink.windows = WorkingModeWindows{};
        sink.windows.begin1 = 28800;
        sink.windows.end1 = 64800;
        sink.windows.mode1 = 1;
        // Window 2 keeps its whole-day default, as in a settings file that sets only window 1.
        sink.windows.mode3 = c.mode3;
        sink.workingModeTime = c.now;
        controller->send(lengthPrefixed(recordEnvelope("11112222|x")));
        ++n;
        ASSERT_EQ(sink.waitFor(n).size(), static_cast<std::size_t>(n));
        const std::string command = received();
        if (c.expected < 0) {
            EXPECT_TRUE(command.empty());
            continue;
        }
        ASSERT_EQ(command.size(), 34u);
        EXPECT_EQ(static_cast<unsigned char>(command[32]), 0x1A);
        EXPECT_EQ(command[33], c.expected);
    }
    ::close(fd);
}

TEST_F(TcpEndpoint, ConnectionsOverTheCapAreRefusedAndTheAcceptorGoesOn) {
    acceptor->setConnectionLimit(1);
    auto first = connect();
    TcpClient over(port);
    EXPECT_TRUE(over.closedByService()) << "over the cap: closed at once";
    EXPECT_TRUE(waitForLog("网络通信：TCP连接数已达上限1"));
    first->send(kProbe);
    EXPECT_EQ(first->receive(1), "\xC9");
    first.reset();
    EXPECT_TRUE(waitForLog("关闭通信句柄"));
    std::this_thread::sleep_for(milliseconds(50));
    auto again = connect();
    again->send(kProbe);
    EXPECT_EQ(again->receive(1), "\xC9") << "a freed place is taken again";
}

TEST_F(TcpEndpoint, TestInputFileReplacesWhatIsReadAndIsWarnedAbout) {
    const std::string envelope = recordEnvelope("55556666|from file");
    std::string hex;
    for (unsigned char c : lengthPrefixed(envelope)) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", c);
        hex += pair;
    }
    writeFileBytes(kSocketTestInputFile, hex);
    auto controller = connect();
    controller->send("anything");
    std::vector<QueuedMessage> got = sink.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, envelope);
    EXPECT_TRUE(logHas("警告：TCP连接收到的数据被测试输入./socket-msg.txt替换("));
}

TEST(SocketTestInput, HexPairsAreReadUpToTheCapacity) {
    const struct {
        std::string text;
        std::size_t capacity;
        std::string expected;
    } cases[] = {
        {"C8 04 00 00", 100, std::string("\xC8\x04\x00\x00", 4)},
        {"c8 0a", 100, "\xC8\x0A"},
        {"C8 04 00 00", 2, "\xC8\x04"},
        {"C8 XY 00", 100, "\xC8"},
        {"", 100, ""},
        {"C", 100, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHexPairs(c.text, c.capacity), c.expected) << c.text;
    std::string many;
    for (int i = 0; i < 12000; ++i) many += "41 ";
    EXPECT_EQ(parseHexPairs(many, ReceiveBuffer::kCapacity).size(), ReceiveBuffer::kCapacity);
}

}  // namespace
