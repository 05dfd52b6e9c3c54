// The management socket served by PipeProxy over a real local socket, with a
// real UDP endpoint and controllers on 127.0.0.1.

#include <ace/Reactor.h>
#include <atomic>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>
#include <optional>
#include <limits>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "service/management/pipe_proxy.h"
#include "service/management/pipe_socket.h"
#include "service/transport/client_acceptor.h"
#include "service/transport/device_sender.h"
#include "service/transport/dgram_endpoint.h"
#include "service/transport/reactor_thread.h"
#include "service/transport/receive_pass.h"
#include "service/transport/stream_manager.h"
#include "tests/support/reactor_loop.h"
#include "tests/support/run_folder.h"
#include "tests/support/tcp_client.h"
#include "tests/support/udp_client.h"

using namespace tolvane::management;
using namespace tolvane::transport;

namespace {

using std::chrono::milliseconds;

// Takes each queued message and drops it, so controller traffic goes no further than the endpoint
// and the registry.
class NoSink : public MessageSink {
public:
    void dispatch(std::unique_ptr<QueuedMessage>) override {}
};

// A device's answer frame: eight 0xAA, the data count at 30-31, the data.
std::string answerFrame(const std::string& data) {
    // Worked size: answerFrame("ok") is 8 + 22 zero bytes, then 0x00 0x02 (high byte first), the 2
    // data bytes and a closing zero, 35 bytes in all.
    std::string frame(8, '\xAA');
    frame.resize(30, '\0');
    frame.push_back(static_cast<char>(data.size() >> 8));
    frame.push_back(static_cast<char>(data.size() & 0xFF));
    frame += data;
    frame.push_back('\0');
    return frame;
}

class PipeProxyTest : public ::testing::Test {
protected:
    // The registry is cleared of earlier tests' connections first. The UDP endpoint opens on port
    // 0 so the system picks a free port, and both handlers are registered before the reactor loop
    // starts.
    void SetUp() override {
        StreamManager::instance().clear();
        auto* created = new DgramEndpoint(0, &sink);
        // From here the endpoint is held through EndpointRef; TearDown releases it last by
        // assigning an empty ref.
        endpoint = EndpointRef::adopt(created);
        ASSERT_TRUE(created->isOpen());
        port = created->localPort();
        ASSERT_EQ(reactor.register_handler(created, ACE_Event_Handler::READ_MASK), 0);
        acceptor = std::make_unique<ClientAcceptor>(&sink, StreamSettings{}, ReceiveSettings{});
        ASSERT_EQ(acceptor->open(ACE_INET_Addr(u_short(0)), &reactor), 0);
        loop.start();
    }
    void TearDown() override {
        // The proxy stops first because it reaches into the registry and endpoint that are taken
        // down after it. The loop stops before the endpoint handler is removed.
        stopProxy();
        loop.stop();
        acceptor->closeAll();
        reactor.remove_handler(endpoint.get(), ACE_Event_Handler::READ_MASK);
        StreamManager::instance().clear();
        endpoint = EndpointRef();
    }

    void startProxy(PipeSettings settings = PipeSettings{}) {
        // The proxy runs on its own thread until its stop function reads running as false.
        // proxyResult is set only when run() returns.
        proxy = std::thread([this, settings] {
            proxyResult = PipeProxy(settings, [this] { return running.load(); }).run();
        });
        // Served once a connect is accepted; a left-over file alone says nothing.
        for (int i = 0; i < 200 && !answersConnect(); ++i) std::this_thread::sleep_for(milliseconds(10));
        // Polls up to 200 times at 10 ms, two seconds, before failing.
        ASSERT_TRUE(answersConnect());
    }
    bool answersConnect() const {
        // Opens a fresh SOCK_SEQPACKET socket on each try. sun_path gets the path bytes without a
        // terminator; the zeroed sockaddr_un supplies it, so the path must be shorter than
        // sun_path.
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, path.size());
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return ok;
    }
    void stopProxy() {
        // Clearing the flag before the join is what lets run() return. joinable() keeps a second
        // call, as from TearDown, from joining again.
        running = false;
        if (proxy.joinable()) proxy.join();
    }

    // A controller that has spoken once, so the registry knows it.
    void connect(UdpClient& controller, const std::string& deviceId = "", const std::string& shortId = "") {
        // Sends one byte and expects two single-byte replies in this order. The registry knows the
        // controller only after this exchange.
        controller.sendTo(port, "\xC9");
        ASSERT_EQ(controller.receive(), "\xCA");
        ASSERT_EQ(controller.receive(), "\xC9");
        // With a device id, the connection is also named in the registry under that id and short
        // id.
        if (!deviceId.empty())
            StreamManager::instance().registerDevice(endpoint, controller.addressText(), deviceId, shortId);
    }

    // A TCP controller once the service has taken its connection.
    std::unique_ptr<TcpClient> connectTcp() {
        // Waits for the one greeting byte, then polls the registry for up to two seconds, since
        // the connection is registered on the reactor thread.
        auto client = std::make_unique<TcpClient>(acceptor->localPort());
        EXPECT_EQ(client->receive(1), "\xCA");
        for (int i = 0; i < 200 && !StreamManager::instance().contains(client->addressText()); ++i)
            std::this_thread::sleep_for(milliseconds(10));
        EXPECT_TRUE(StreamManager::instance().contains(client->addressText()));
        return client;
    }

    std::vector<std::string> listDevices(int waitMs = 8000) {
        PipeRequest list;
        // Address "0" makes the request internal, so nothing goes to a device; the list code
        // selects the listing.
        list.targetAddress = "0";
        list.code = kPipeListDevices;
        return call(list, waitMs);
    }

    // Whether `text` is in the log within a few seconds: the line that ends
    // an exchange is written after the client has been let go.
    bool logged(const std::string& text) const {
        // Up to 250 tries at 20 ms, five seconds.
        for (int i = 0; i < 250 && run.logText().find(text) == std::string::npos; ++i)
            std::this_thread::sleep_for(milliseconds(20));
        return run.logText().find(text) != std::string::npos;
    }

    std::vector<std::string> call(const PipeRequest& request, int waitMs = 8000) {
        // When no answers come back, a failure is recorded and an empty vector is returned so
        // callers can keep checking.
        auto answers = callPipe(path, buildPipeRequest(request), waitMs, 100);
        EXPECT_TRUE(answers.has_value());
        return answers.value_or(std::vector<std::string>{});
    }

    RunFolder run;
    NoSink sink;
    ReactorLoop loop;
    ACE_Reactor& reactor = loop.reactor();
    EndpointRef endpoint;
    std::unique_ptr<ClientAcceptor> acceptor;
    unsigned short port = 0;

    const std::string path = pipeSocketPath("kavri-z4");
    // Written by the test thread and read by the proxy thread through its stop function.
    std::atomic<bool> running{true};
    std::thread proxy;
    std::optional<bool> proxyResult;  // set once the proxy has ended
};

// A client time-out of 0 would let one idle client hold the proxy and the
// stop for good: only a positive one is taken.
TEST(PipeSettings, OnlyAPositiveClientTimeOutIsTaken) {
    // Each case rewrites the same key and reloads. The values 0 and -5 fall back to 1000 ms.
    RunFolder run;
    const struct {
        const char* value;
        int timeoutMs;
    } cases[] = {{"2500", 2500}, {"0", 1000}, {"-5", 1000}};
    for (const auto& c : cases) {
        writeString("net", "pipe-default-timeouts", c.value, run.file("config.ini"));
        EXPECT_EQ(loadPipeSettings(run.file("config.ini")).clientTimeoutMs, c.timeoutMs) << c.value;
    }
}

TEST_F(PipeProxyTest, SocketIsGroupOnlyAndGoesWhenTheFlagClears) {
    startProxy();
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Mode 0660: read and write for owner and group, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    stopProxy();  // would hang if the thread waited for a client
    // run() reports true after a stop through the flag, and the socket file is gone afterwards.
    EXPECT_EQ(proxyResult, std::optional<bool>(true));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PipeProxyTest, StaleSocketFileIsReplacedButALiveOneIsNot) {
    // A socket file nobody listens on, as a crashed service leaves it.
    std::filesystem::create_directories("run");
    // Binding creates the file and closing leaves it with no listener.
    int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
    ASSERT_TRUE(std::filesystem::exists(path));

    startProxy();
    // An answered list shows the proxy took over the path instead of failing on the existing file.
    EXPECT_FALSE(listDevices().empty()) << "the proxy serves on the replaced file";

    PipeListener second;
    // A second listener on a served path must fail, and the first one must keep serving.
    EXPECT_FALSE(second.open(path)) << "a live server keeps its socket";
    EXPECT_FALSE(listDevices().empty());
}

TEST_F(PipeProxyTest, DirectModeForwardsToOneConnection) {
    // Two controllers let each case show that a request for one never reaches the other.
    UdpClient controller, other;
    connect(controller);
    connect(other);
    startProxy();

    struct Case {
        const char* name;
        std::string address, device;
        bool reaches;
        const char* logged;
    } cases[] = {
        {"device 0", controller.addressText(), "0", true, "(udp),字节=40"},
        {"address 0 is internal", "0", "", false, nullptr},
        {"unknown connection", "127.0.0.1:1", "0", false, "目标=127.0.0.1:1(err),字节=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipeRequest request;
        request.targetAddress = c.address;
        request.targetDevice = c.device;
        // A short time-out keeps each case quick, since no controller answers.
        request.timeoutMs = 200;
        request.body = std::string(40, '\x55');
        // Whether the frame was delivered or not, a direct exchange is answered only with xxx.
        EXPECT_EQ(call(request), std::vector<std::string>{"xxx"});
        if (c.reaches) {
            EXPECT_EQ(controller.receive(), request.body);
        } else {
            // 100 ms of silence counts as not delivered.
            EXPECT_FALSE(controller.receive(milliseconds(100)).has_value());
        }
        EXPECT_FALSE(other.receive(milliseconds(100)).has_value());
        // The internal case has no log text to check.
        if (c.logged) {
            EXPECT_NE(run.logText().find(c.logged), std::string::npos) << run.logText();
        }
    }
}

TEST_F(PipeProxyTest, ListsOnlineDevicesThenCloses) {
    UdpClient named, plain;
    // One controller is registered with id DEV01 and short id 1; the other is known only by its
    // address.
    connect(named, "DEV01", "1");
    connect(plain);
    startProxy();

    std::vector<std::string> answers = listDevices();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], "xxx");
    auto reply = parsePipeReply(answers[0]);
    ASSERT_TRUE(reply);
    // A list reply carries no source address and has the list code in its header.
    EXPECT_EQ(reply->source, "");
    EXPECT_EQ(reply->code, kPipeListDevices);
    ASSERT_FALSE(reply->body.empty());
    EXPECT_EQ(reply->body.back(), '\0');
    // The body's closing zero byte is stripped before searching.
    const std::string text = reply->body.substr(0, reply->body.size() - 1);
    // An entry holds device id, short id, address, a flag of 1 here, and a time text starting with
    // "20". An unnamed connection has both ids empty.
    EXPECT_NE(text.find("DEV01,1," + named.addressText() + ",1,20"), std::string::npos) << text;
    EXPECT_NE(text.find(",," + plain.addressText() + ",1,20"), std::string::npos) << text;
    // One ';' per entry, so exactly the two connections are listed.
    EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 2);
}

TEST_F(PipeProxyTest, UpdateKeepsListedConnectionsAndDropsTheRest) {
    UdpClient kept, dropped;
    connect(kept);
    // The named controller is the one the update leaves out.
    connect(dropped, "OLD");
    startProxy();

    PipeRequest request;
    // Device "0" with the update code makes the request internal. The body lists the connections
    // to keep, one address=id line each.
    request.targetDevice = "0";
    request.code = kPipeUpdateDeviceIds;
    request.body = kept.addressText() + "=DEV01\n";
    // The unlisted connection is closed and the listed one is named DEV01 on the endpoint. The log
    // counts one connection closed and one device in all.
    EXPECT_EQ(call(request), std::vector<std::string>{"xxx"});
    EXPECT_TRUE(StreamManager::instance().contains(kept.addressText()));
    EXPECT_FALSE(StreamManager::instance().contains(dropped.addressText()));
    EXPECT_TRUE(endpoint->hasDeviceAt(kept.addressText(), "DEV01"));
    EXPECT_NE(run.logText().find("关闭连接=1,设备总数=1"), std::string::npos);
}

// Clients wait their turn in the listen queue: one that gave up meanwhile
// must not have its request carried out when its turn comes (an update
// would close every connection it does not list).
TEST_F(PipeProxyTest, ARequestItsClientGaveUpOnIsNotCarriedOut) {
    UdpClient first, second;
    connect(first);
    connect(second);
    startProxy();

    PipeRequest slow;  // to every device, which stay silent: the proxy waits out the time-out
    slow.timeoutMs = 1500;
    slow.body = "\x55\xAA";
    // The background call holds the proxy for the whole 1.5 s time-out.
    std::thread busy([&] { call(slow); });
    // Busy with it before the second client comes.
    EXPECT_TRUE(logged("通信管道：请求转发"));

    PipeRequest update;
    update.targetDevice = "0";
    update.code = kPipeUpdateDeviceIds;
    update.body = "127.0.0.1:1=NOBODY\n";
    // The second client connects, writes an update naming only an address with no connection, and
    // closes while the proxy is still busy.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_GT(writePipeMessage(fd, buildPipeRequest(update)), 0);
    ::close(fd);  // gives up before its turn
    // When the slow exchange ends the proxy reaches the queued client, finds it gone and skips its
    // update. Carried out, that update would have closed both controllers.
    busy.join();

    EXPECT_TRUE(logged("通信管道：客户端已经放弃，请求不予处理\n"));
    EXPECT_TRUE(StreamManager::instance().contains(first.addressText()));
    EXPECT_TRUE(StreamManager::instance().contains(second.addressText()));
}

// The proxy serves one client at a time: one that asks for an endless wait
// on silent devices and stays connected is given the longest wait there is,
// and the clients behind it are served.
TEST_F(PipeProxyTest, AnEndlessReplyTimeOutIsCappedAndTheNextClientIsServed) {
    UdpClient silent;
    connect(silent);
    PipeSettings settings;
    // Any reply wait above 300 ms is cut to 300.
    settings.longestReplyTimeoutMs = 300;
    startProxy(settings);

    PipeRequest endless;
    // INT32_MAX ms asks for an endless wait on a device that never answers.
    endless.timeoutMs = std::numeric_limits<std::int32_t>::max();
    endless.body = "\x55\xAA";
    std::vector<std::string> endlessAnswers;
    // Gives up well after the cap, and well after the next client has.
    std::thread greedy([&] { endlessAnswers = call(endless, 10000); });
    EXPECT_TRUE(logged("通信管道：请求转发"));

    // The list can be answered within its 5 s only if the capped wait ended first.
    std::vector<std::string> listed = listDevices(5000);
    greedy.join();
    ASSERT_EQ(listed.size(), 2u) << "the list, then xxx";
    EXPECT_NE(parsePipeReply(listed.front())->body.find(silent.addressText()), std::string::npos);
    EXPECT_EQ(endlessAnswers, std::vector<std::string>{"xxx"});
    // The log gives both the requested wait and the capped one.
    EXPECT_NE(run.logText().find("通信管道：等待时间2147483647毫秒过长，按300毫秒等待\n"), std::string::npos);
}

// A device flooding answers while a request waits for them cannot fill the
// memory: the answers not yet taken are bounded.
TEST_F(PipeProxyTest, AnswersWaitingToBeTakenAreBounded) {
    // Adds 100 replies beyond the cap. The count stops at the cap, and taking them all empties the
    // queue.
    for (std::size_t i = 0; i < SocketBase::kMostWaitingPipeReplies + 100; ++i)
        endpoint->addPipeReply({answerFrame("x"), "127.0.0.1:1"});
    EXPECT_EQ(endpoint->pipeReplyCount(), SocketBase::kMostWaitingPipeReplies);
    EXPECT_EQ(endpoint->takePipeReplies().size(), SocketBase::kMostWaitingPipeReplies);
    EXPECT_EQ(endpoint->pipeReplyCount(), 0u);
}

TEST_F(PipeProxyTest, RequestToANamedDeviceReachesOnlyIt) {
    UdpClient target, bystander;
    connect(target, "DEV01");
    connect(bystander, "DEV02");
    startProxy();

    const std::string answer = answerFrame("ok");
    std::thread device([&] {
        // The device thread answers only if the exact three-byte frame arrived; a wrong frame
        // leaves the call to time out.
        auto got = target.receive();
        if (got == std::string("\x55\x01\x02", 3)) {
            bystander.sendTo(port, answerFrame("stray"));  // not asked: not passed on
            target.sendTo(port, answer);
        }
    });
    PipeRequest request;
    request.targetDevice = "DEV01";
    request.timeoutMs = 3000;
    // With one answer expected, the exchange ends at DEV01's first answer instead of waiting out
    // the 3 s.
    request.expectedCount = 1;
    request.body = std::string("\x55\x01\x02", 3);
    std::vector<std::string> answers = call(request);
    device.join();

    ASSERT_EQ(answers.size(), 1u) << "answered exchanges end without xxx";
    auto reply = parsePipeReply(answers[0]);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->source, target.addressText());
    EXPECT_EQ(reply->body, answer);
    EXPECT_FALSE(bystander.receive(milliseconds(200)).has_value()) << "only the named device gets the frame";
    // One device was sent the frame and one answered.
    EXPECT_TRUE(logged("发送设备数=1,返回设备数=1"));
}

TEST_F(PipeProxyTest, RequestToAllCollectsPerSourceAndGivesUpOnSilence) {
    UdpClient chatty, silent;
    connect(chatty);
    connect(silent);
    startProxy();

    // chatty answers twice; silent never answers.
    std::thread device([&] {
        if (chatty.receive()) {
            chatty.sendTo(port, answerFrame("1"));
            chatty.sendTo(port, answerFrame("2"));
        }
    });
    PipeRequest request;
    request.timeoutMs = 400;
    request.expectedCount = 0;  // take all that come within the time-out
    request.body = "frame";
    std::vector<std::string> answers = call(request);
    device.join();
    // silent was sent the frame too; it is read after the call, from the client's own socket.
    EXPECT_EQ(silent.receive(), "frame");

    ASSERT_EQ(answers.size(), 2u);
    // Both answers from one source are passed on, in the order they came.
    EXPECT_EQ(parsePipeReply(answers[0])->body, answerFrame("1"));
    EXPECT_EQ(parsePipeReply(answers[1])->body, answerFrame("2"));
    // Two devices were sent the frame and one answered.
    EXPECT_TRUE(logged("发送设备数=2,返回设备数=1"));
    EXPECT_FALSE(endpoint->pipeAttached()) << "answers after the exchange are not kept";
}

TEST_F(PipeProxyTest, TcpControllersAreListedAskedAndAnsweredOnTheirConnection) {
    UdpClient udp;
    connect(udp);
    std::unique_ptr<TcpClient> tcp = connectTcp();
    std::unique_ptr<TcpClient> silentTcp = connectTcp();
    startProxy();

    std::vector<std::string> listed = listDevices();
    ASSERT_EQ(listed.size(), 2u);
    const std::string text = parsePipeReply(listed[0])->body;
    // The flag after the address is 0 for a TCP connection and 1 for a UDP one here.
    EXPECT_NE(text.find(",," + tcp->addressText() + ",0,20"), std::string::npos) << text;
    EXPECT_NE(text.find(",," + udp.addressText() + ",1,20"), std::string::npos) << text;

    // Each answers twice; with one answer expected only the first is passed on.
    std::thread devices([&] {
        if (udp.receive() == std::string("ask")) {
            udp.sendTo(port, answerFrame("u1"));
            udp.sendTo(port, answerFrame("u2"));
        }
        if (tcp->receive(3) == "ask") {
            const std::string frame = answerFrame("t1");
            const auto n = static_cast<std::uint32_t>(frame.size());
            // Each TCP frame carries a four-byte length prefix, high byte first. One prefix serves
            // both frames because answerFrame("t1") and answerFrame("t2") are both 35 bytes.
            const std::string prefix{0, 0, static_cast<char>(n >> 8), static_cast<char>(n)};
            tcp->send(prefix + frame + prefix + answerFrame("t2"));
        }
    });
    PipeRequest request;
    request.timeoutMs = 500;
    request.expectedCount = 1;
    request.body = "ask";
    // Three connections get the frame: udp, tcp and silentTcp.
    std::vector<std::string> answers = call(request);
    devices.join();
    EXPECT_EQ(silentTcp->receive(3), "ask") << "a request to all reaches every connection";

    std::map<std::string, std::string> bySource;
    for (const std::string& answer : answers) {
        auto reply = parsePipeReply(answer);
        ASSERT_TRUE(reply) << "answered exchanges end without xxx";
        // emplace fails on a second answer from one source, which would mean more than the one
        // expected answer was passed on.
        EXPECT_TRUE(bySource.emplace(reply->source, reply->body).second) << reply->source << " answered twice";
    }
    EXPECT_EQ(bySource[udp.addressText()], answerFrame("u1"));
    EXPECT_EQ(bySource[tcp->addressText()], answerFrame("t1"));
    EXPECT_EQ(bySource.size(), 2u);
    // Three connections were sent the frame and two answered.
    EXPECT_TRUE(logged("发送设备数=3,返回设备数=2")) << run.logText();
}

TEST_F(PipeProxyTest, ExchangesWithoutAnswersEndWithXxx) {
    UdpClient silent;
    connect(silent, "DEV01");
    startProxy();

    struct Case {
        const char* name;
        std::string message;
        const char* logged;
    } cases[] = {
        {"silent device", buildPipeRequest({"", "DEV01", 200, 1, 0, "f"}), "发送设备数=1,返回设备数=0"},
        {"unknown device", buildPipeRequest({"", "NOPE", 200, 1, 0, "f"}), "发送设备数=0,返回设备数=0"},
        {"no frame", buildPipeRequest({"", "", 200, 1, 0, ""}), "发送设备数=0"},
        {"short", std::string(55, '\0'), "请求不完整，字节=55"},
        {"too long", buildPipeRequest({"0", "0", 0, 0, 0, std::string(kPipeRequestLimit, 'a')}), "请求超过65000字节"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "short" is 55 bytes, one under a header. "too long" is a header plus kPipeRequestLimit
        // body bytes, 56 over the limit. Each malformed message still ends with a single xxx.
        auto answers = callPipe(path, c.message, 5000, 10);
        ASSERT_TRUE(answers);
        EXPECT_EQ(*answers, std::vector<std::string>{"xxx"});
        EXPECT_TRUE(logged(c.logged)) << run.logText();
    }
}

TEST_F(PipeProxyTest, RouteThreeSendsThroughTheSocket) {
    UdpClient controller;
    connect(controller);
    // The controller's own address, which the route sends to.
    ACE_INET_Addr address(controller.port(), "127.0.0.1");

    // The pipe route is process-wide state. With no route set, sending on kRoutePipe returns -1.
    setPipeRoute(nullptr);
    EXPECT_EQ(sendToDevice("early", address, kRoutePipe, 0), -1) << "no socket served yet";

    setPipeRoute(sendThroughPipe);
    // With the route set but no proxy listening, the send still returns -1.
    EXPECT_EQ(sendToDevice("early", address, kRoutePipe, 0), -1) << "nobody listens";
    startProxy();
    // Once the socket is served, the four bytes go through it and the proxy to the controller.
    EXPECT_EQ(sendToDevice("door", address, kRoutePipe, 0), 4);
    EXPECT_EQ(controller.receive(), "door");
    // Reset so that later tests start with no route.
    setPipeRoute(nullptr);
}

}  // namespace
