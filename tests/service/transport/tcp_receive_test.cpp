// TCP connections on the service port with real sockets on 127.0.0.1:
// greetings, probes, length-prefixed forms, replies over the connection,
// replacement, empty reads, the working mode, the connection caps, partial
// messages that never finish and peers that do not read.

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

using namespace tolvane::decision;
using namespace tolvane::protocol;
using namespace tolvane::swipe;
using namespace tolvane::transport;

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

std::string recordEnvelope(const std::string& body, std::uint32_t flag = 0) {
    return buildEnvelope(kCardRecord, flag, body);
}

// A controller's connection from another loopback address, with a receive
// buffer of `receiveBuffer` bytes when given. It reads only when asked.
class Peer {
public:
    Peer(unsigned short port, const char* from, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        address_ = std::string(from) + ":" + std::to_string(ntohs(local.sin_port));
    }
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return connected_; }
    const std::string& addressText() const { return address_; }
    void send(const std::string& bytes) {
        EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until the service's end of the stream; false when it stays open.
    bool closedByService(milliseconds timeout = milliseconds(3000)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[4096];
            if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
        }
    }

private:
    int fd_;
    bool connected_ = false;
    std::string address_;
};

class TcpEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        StreamManager::instance().clear();
        open(StreamSettings{});
    }
    void TearDown() override {
        close();
        StreamManager::instance().clear();
    }
    void open(const StreamSettings& settings) {
        acceptor = std::make_unique<ClientAcceptor>(&sink, settings, ReceiveSettings{});
        ASSERT_EQ(acceptor->open(ACE_INET_Addr(u_short(0)), &reactor), 0);
        port = acceptor->localPort();
        loop.start();
    }
    void close() {
        loop.stop();
        acceptor->closeAll();
    }
    // The service again, with these settings.
    void reopen(const StreamSettings& settings) {
        close();
        open(settings);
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
    static StreamEndpointBase& connectionOf(const EndpointRef& endpoint) {
        return *static_cast<StreamEndpointBase*>(endpoint.get());
    }
    // The service's end of a peer's connection, with the smallest send
    // buffer, so that a peer that does not read fills it at once.
    EndpointRef smallSendBufferOf(const std::string& key) {
        EXPECT_TRUE(waitFor([&] { return StreamManager::instance().contains(key); }));
        EndpointRef endpoint = endpointOf(key);
        int bytes = 1;
        if (endpoint) ::setsockopt(endpoint->get_handle(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        return endpoint;
    }
    // Sends until the connection holds more answers than the two sockets'
    // buffers could still take from it.
    static void fillUntilQueued(StreamEndpointBase& connection) {
        const std::string chunk(512, 'x');
        for (int i = 0; i < 10000 && connection.queuedBytes() < 32 * 1024; ++i)
            ASSERT_EQ(connection.send(chunk.data(), chunk.size(), nullptr), static_cast<int>(chunk.size()));
        ASSERT_GE(connection.queuedBytes(), 32u * 1024);
    }
    template <class Condition>
    static bool waitFor(Condition condition) {
        for (int i = 0; i < 150 && !condition(); ++i) std::this_thread::sleep_for(milliseconds(20));
        return condition();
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
        std::uint64_t counted;  // messages the registry shows for the connection: halves are no messages
    } cases[] = {
        {"one envelope", {pa}, {a}, 1},
        {"split inside the length", {pa.substr(0, 2), pa.substr(2)}, {a}, 1},
        {"split inside the body", {pa.substr(0, 11), pa.substr(11)}, {a}, 1},
        {"two in one write", {pa + pb}, {a, b}, 2},
        {"probe then envelope", {kProbe + pa}, {a}, 2},
        {"envelope in a frame longer than itself", {lengthPrefixed(a + std::string(6, '\0'))}, {a}, 1},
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
        const EndpointRef endpoint = endpointOf(controller->addressText());
        ASSERT_TRUE(endpoint);
        const SocketBase::Tally tally = endpoint->tallyOf(controller->addressText());
        EXPECT_EQ(tally.messages, c.counted);
        EXPECT_NE(tally.firstSeen, 0);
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
    Peer over(port, "127.0.0.2");
    EXPECT_TRUE(over.closedByService()) << "over the cap, from an address with no connection: closed at once";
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

// One address opening connection after connection, each holding half a
// message, keeps a place for everyone else, and its connections are closed
// once their messages stay unfinished past the time-out.
TEST_F(TcpEndpoint, HalfMessagesFromOneAddressLeaveRoomForOthersAndAreClosed) {
    StreamSettings settings;
    settings.maxConnectionsPerAddress = 3;
    settings.partialMessageTimeoutMs = 300;
    reopen(settings);
    acceptor->setConnectionLimit(6);
    const std::string half = lengthPrefixed(recordEnvelope("11112222|half")).substr(0, 10);
    std::vector<std::unique_ptr<Peer>> flood;
    for (int i = 0; i < 10; ++i) {
        flood.push_back(std::make_unique<Peer>(port, "127.0.0.2"));
        ASSERT_TRUE(flood.back()->connected());
        flood.back()->send(half);
    }
    auto controller = connect();
    controller->send(kProbe);
    EXPECT_EQ(controller->receive(1), "\xC9") << "a place is left for another address";
    EXPECT_LE(acceptor->connectionCount(), 4u);
    for (auto& peer : flood) EXPECT_TRUE(peer->closedByService()) << peer->addressText();
    EXPECT_TRUE(waitForLog("的消息在300毫秒内未收完整，关闭连接"));
    controller->send(kProbe);
    EXPECT_EQ(controller->receive(1), "\xC9") << "a connection without a partial message stays";
    EXPECT_TRUE(sink.waitFor(0).empty());
}

// A controller that reconnects while its old connection still holds the last
// place takes that place at once, not at the sweep minutes later.
TEST_F(TcpEndpoint, AReconnectingControllerReplacesItsQuietConnectionAtTheCap) {
    acceptor->setConnectionLimit(2);
    auto stale = connect();
    Peer other(port, "127.0.0.2");
    ASSERT_TRUE(waitFor([&] { return acceptor->connectionCount() == 2; }));
    auto again = connect();
    again->send(kProbe);
    EXPECT_EQ(again->receive(1), "\xC9");
    EXPECT_TRUE(stale->closedByService());
    EXPECT_TRUE(waitForLog("网络通信：来自 127.0.0.1 的TCP连接数已达上限，关闭其最久未收到数据的连接 " +
                           stale->addressText()));
    EXPECT_FALSE(other.closedByService(milliseconds(200))) << "another address keeps its connection";
    EXPECT_EQ(acceptor->connectionCount(), 2u);
}

// Who answers a peer that does not read: a message worker (an
// acknowledgement) or the event loop (a probe's answer). Neither waits for
// that peer, and the other controller's answer goes out meanwhile.
TEST_F(TcpEndpoint, APeerThatDoesNotReadHoldsUpNoOtherAnswer) {
    StreamSettings settings;
    settings.timeoutMs = 30000;  // longer than any wait of this test
    settings.maxQueuedSendBytes = 1 << 20;
    reopen(settings);
    const struct {
        const char* what;
        bool fromEventLoop;
    } cases[] = {{"acknowledgement from a worker", false}, {"probe answered by the event loop", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto slow = std::make_unique<Peer>(port, "127.0.0.1", 1);
        EndpointRef stuck = smallSendBufferOf(slow->addressText());
        ASSERT_TRUE(stuck);
        auto controller = connect();
        std::thread worker([&] {
            if (!c.fromEventLoop) fillUntilQueued(connectionOf(stuck));
            ReplyTarget target;
            target.address = connectionOf(stuck).peerAddress();
            sendSyncAck(target, 1);
            target.address = ACE_INET_Addr(controller->port(), "127.0.0.1");
            EXPECT_GT(sendSyncAck(target, 2), 0);
        });
        if (c.fromEventLoop) {
            fillUntilQueued(connectionOf(stuck));
            slow->send(kProbe);
        }
        EXPECT_EQ(controller->receive(buildSyncAckFrame(2).size()).size(), buildSyncAckFrame(2).size());
        controller->send(kProbe);
        EXPECT_EQ(controller->receive(1), "\xC9") << "the event loop goes on";
        EXPECT_TRUE(StreamManager::instance().contains(slow->addressText())) << "neither bound nor time-out reached";
        // A reset ends what still waits for the slow peer.
        slow.reset();
        worker.join();
    }
}

// Answers a peer does not take are held for it up to a bound and a time-out;
// either closes the connection, and nothing more is sent on it.
TEST_F(TcpEndpoint, AnswersAPeerDoesNotTakeCloseItsConnectionAtTheBoundOrTheTimeOut) {
    const struct {
        const char* what;
        int timeoutMs;
        bool overTheBound;
        const char* logged;
    } cases[] = {
        {"time-out", 300, false, "在300毫秒内未读取待发数据"},
        {"bound", 30000, true, "未读取的待发数据超过上限65536字节，关闭连接"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamSettings settings;
        settings.timeoutMs = c.timeoutMs;
        settings.maxQueuedSendBytes = 65536;
        reopen(settings);
        Peer slow(port, "127.0.0.1", 1);
        EndpointRef stuck = smallSendBufferOf(slow.addressText());
        ASSERT_TRUE(stuck);
        fillUntilQueued(connectionOf(stuck));
        if (c.overTheBound) {
            const std::string frame(65536, 'y');
            EXPECT_EQ(stuck->send(frame.data(), frame.size(), nullptr), -1);
        }
        EXPECT_TRUE(waitFor([&] { return !StreamManager::instance().contains(slow.addressText()); }))
            << "closed and forgotten";
        EXPECT_TRUE(waitForLog(c.logged));
        EXPECT_EQ(stuck->send("x", 1, nullptr), -1) << "nothing more goes out on it";
        EXPECT_TRUE(slow.closedByService());
    }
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
