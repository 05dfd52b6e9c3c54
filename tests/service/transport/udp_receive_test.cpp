// The UDP service endpoint with real sockets on 127.0.0.1: greetings, probes,
// framing across datagrams and sources, device announcements.

#include <ace/Reactor.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "service/protocol/envelope.h"
#include "service/rights/rights_job_files.h"
#include "service/transport/dgram_endpoint.h"
#include "service/transport/pending_rights_probe.h"
#include "service/transport/reactor_thread.h"
#include "service/transport/receive_pass.h"
#include "service/transport/stream_manager.h"
#include "tests/support/reactor_loop.h"
#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_client.h"
#include "utility/log/run_log.h"
#include "utility/text/file_name.h"

using namespace tolvane::protocol;
using namespace tolvane::rights;
using namespace tolvane::transport;

namespace {

using std::chrono::milliseconds;

// Keeps a copy of every dispatched message under a mutex and wakes any waiter on each arrival.
// What hasRoomFor reports is the public room flag, so a test can make the queue look full while
// messages still arrive here.
class RecordingSink : public MessageSink {
public:
    // The message is copied out of the unique_ptr before that pointer destroys it. notify_all
    // wakes a waitFor blocked on another thread, because in the UdpEndpoint tests dispatch runs on
    // the reactor loop's thread.
    void dispatch(std::unique_ptr<QueuedMessage> message) override {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(*message);
        changed_.notify_all();
    }
    // Ignores the source and the size and just reads room, which the test thread may flip while
    // the loop thread calls this.
    bool hasRoomFor(const std::string&, std::size_t) const override { return room; }
    // Waits until `count` messages arrived; returns them all.
    std::vector<QueuedMessage> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        // wait_for gives up after 3000 ms even if fewer than `count` arrived, so callers assert on
        // the size of the returned vector. A later call with a smaller count returns at once with
        // everything so far, which is how tests re-read element 0.
        changed_.wait_for(guard, milliseconds(3000), [&] { return messages_.size() >= count; });
        return messages_;
    }

    // Atomic because the test thread writes it while the dispatching thread reads it through
    // hasRoomFor.
    std::atomic<bool> room{true};

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<QueuedMessage> messages_;
};

// Each test gets a new endpoint on a system-chosen port, registered for reads with a reactor whose
// loop runs on its own thread. The process-wide stream registry is emptied before and after.
class UdpEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        // StreamManager is a singleton shared across tests; clearing it stops a source left from
        // an earlier test from counting as already known, which would suppress its greeting.
        StreamManager::instance().clear();
        // Probes then consult hasPendingRightsJob. TearDown installs an empty answer again so
        // later tests start without one.
        setPendingRightsAnswer(hasPendingRightsJob);  // as the service wires it

        // Port 0 lets the system pick a free port, read back through localPort. The raw pointer is
        // kept only for the checks and the registration; EndpointRef::adopt takes ownership.
        auto* created = new DgramEndpoint(0, &sink);
        endpoint = EndpointRef::adopt(created);
        ASSERT_TRUE(created->isOpen());
        port = created->localPort();
        // register_handler returns 0 on success. The loop starts only after the handler is
        // registered.
        ASSERT_EQ(reactor.register_handler(created, ACE_Event_Handler::READ_MASK), 0);
        loop.start();
    }
    void TearDown() override {
        // Teardown runs in this order: stop the loop, unregister the handler, clear the registry,
        // and only then drop the last reference to the endpoint.
        loop.stop();
        reactor.remove_handler(endpoint.get(), ACE_Event_Handler::READ_MASK);
        StreamManager::instance().clear();
        endpoint = EndpointRef();
        setPendingRightsAnswer({});
    }

    // Declared first, so destroyed last; the tests read the run log through it.
    RunFolder run;
    RecordingSink sink;
    ReactorLoop loop;
    // Binds to loop's reactor; loop is declared just above, so it is already constructed when this
    // reference is initialised.
    ACE_Reactor& reactor = loop.reactor();
    EndpointRef endpoint;
    unsigned short port = 0;
};

// The single byte a new source receives before anything it sent is handled.
const std::string kGreeting = "\xCA";

// Builds a card-record envelope. Tests pass distinct flags when they need envelopes that differ
// beyond their bodies.
std::string recordEnvelope(const std::string& body, std::uint32_t flag = 0) {
    return buildEnvelope(kCardRecord, flag, body);
}

TEST_F(UdpEndpoint, NewSourceIsGreetedOnceBeforeItsMessageIsHandled) {
    UdpClient controller;
    // Taken before sending, so a receivedAt not earlier than this shows the stamp is taken on
    // arrival.
    const auto beforeSending = std::chrono::steady_clock::now();
    controller.sendTo(port, recordEnvelope("11112222|a"));
    EXPECT_EQ(controller.receive(), kGreeting);
    ASSERT_EQ(sink.waitFor(1).size(), 1u);
    controller.sendTo(port, recordEnvelope("11112222|b"));
    EXPECT_EQ(sink.waitFor(2).size(), 2u);
    // Nothing arriving within 200 ms is the evidence that the second message brought no second
    // greeting.
    EXPECT_FALSE(controller.receive(milliseconds(200)).has_value()) << "greeted only once";

    // waitFor(1) returns at once here with both messages; element 0 is the first one sent.
    QueuedMessage first = sink.waitFor(1)[0];
    EXPECT_EQ(first.data, recordEnvelope("11112222|a"));
    EXPECT_EQ(first.sourceText, controller.addressText());
    EXPECT_TRUE(first.fromUdp);
    EXPECT_FALSE(first.fromHttp);
    EXPECT_GE(first.receivedAt, beforeSending) << "stamped on arrival, for the latency measure";
    // The connect log line embeds the source's address text, the same key the registry is checked
    // with below.
    EXPECT_NE(run.logText().find("来自 " + controller.addressText() + " 的设备已经连接\n"), std::string::npos);
    EXPECT_TRUE(StreamManager::instance().contains(controller.addressText()));
}

TEST_F(UdpEndpoint, ProbesAreAnsweredOncePerRunAndSignalPendingRights) {
    UdpClient controller;
    // Two probe bytes in one datagram: the first is answered after the greeting, the second gets
    // no answer.
    controller.sendTo(port, "\xC9\xC9");
    EXPECT_EQ(controller.receive(), kGreeting);
    EXPECT_EQ(controller.receive(), "\xC9");
    EXPECT_FALSE(controller.receive(milliseconds(200)).has_value()) << "the second probe is not answered";

    // Announce DEV7, then give it a waiting rights job.
    controller.sendTo(port, "GET /x?=.heartbeat.1|b|c|d|e|DEV7| HTTP/1.1\r\n\r\n");
    // Blocks until the heartbeat reached the sink, so DEV7 is bound to this source before the
    // probes below.
    sink.waitFor(1);
    makeDirectory("./权限同步");
    // The job file exists but is empty: the probe still gets the plain echo. Only after bytes are
    // written does the answer change to the other byte.
    writeFileBytes(fsName("./权限同步/DEV7-待处理.txt"), "");
    controller.sendTo(port, "\xC9");
    EXPECT_EQ(controller.receive(), "\xC9") << "an empty job file is nothing pending";
    writeFileBytes(fsName("./权限同步/DEV7-待处理.txt"), "job");
    controller.sendTo(port, "\xC9");
    EXPECT_EQ(controller.receive(), "\xCB");
    // Still one message, the heartbeat: none of the probe datagrams reached the sink.
    EXPECT_EQ(sink.waitFor(1).size(), 1u) << "probes never reach the handlers";
}

// The probe's answer comes from whatever is installed, asked for the device
// the source announced; without an answer nothing is pending.
TEST_F(UdpEndpoint, ProbeAnswerAsksTheInstalledSourceForTheAnnouncedDevice) {
    // The answer runs on the reactor thread, so the ids it is asked for are collected under a
    // mutex.
    std::mutex askedLock;
    std::vector<std::string> asked;
    // Replaces the fixture's answer; it says true only for DEV7.
    setPendingRightsAnswer([&](const std::string& deviceId) {
        std::lock_guard<std::mutex> guard(askedLock);
        asked.push_back(deviceId);
        return deviceId == "DEV7";
    });
    UdpClient controller;
    controller.sendTo(port, "\xC9");
    EXPECT_EQ(controller.receive(), kGreeting);
    // Before any heartbeat the source has no device, and the answer is asked with an empty id,
    // which it rejects.
    EXPECT_EQ(controller.receive(), "\xC9") << "no device announced yet";
    controller.sendTo(port, "GET /x?=.heartbeat.1|b|c|d|e|DEV7| HTTP/1.1\r\n\r\n");
    sink.waitFor(1);
    controller.sendTo(port, "\xC9");
    EXPECT_EQ(controller.receive(), "\xCB");
    {
        std::lock_guard<std::mutex> guard(askedLock);
        // Exactly two asks, in order: the empty id from the first probe, then DEV7 after the
        // heartbeat.
        EXPECT_EQ(asked, (std::vector<std::string>{"", "DEV7"}));
    }
    EXPECT_NE(run.logText().find("连接检查-单字节-软件服务检查到有权限要同步\n"), std::string::npos);

    // With an empty function installed, the endpoint treats the device as having nothing pending.
    setPendingRightsAnswer({});
    controller.sendTo(port, "\xC9");
    EXPECT_EQ(controller.receive(), "\xC9") << "nothing is pending without an answer";
}

TEST_F(UdpEndpoint, SplitEnvelopeJoinsOnlyItsOwnSource) {
    UdpClient first, second;
    const std::string a = recordEnvelope("AAAAAAAAAAAAAAAA|first", 1);
    const std::string b = recordEnvelope("BBBBBBBBBBBBBBBB|second", 2);
    // Each source's first datagram is greeted. Waiting for that greeting before sending more keeps
    // the datagrams in this order.
    first.sendTo(port, a.substr(0, 10));
    ASSERT_EQ(first.receive(), kGreeting);
    second.sendTo(port, b.substr(0, 6));
    ASSERT_EQ(second.receive(), kGreeting);
    // The second source completes first, so its envelope is dispatched first: got[0] is b and
    // got[1] is a.
    second.sendTo(port, b.substr(6));
    first.sendTo(port, a.substr(10));

    std::vector<QueuedMessage> got = sink.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, b);
    EXPECT_EQ(got[0].sourceText, second.addressText());
    EXPECT_EQ(got[1].data, a);
    EXPECT_EQ(got[1].sourceText, first.addressText());
}

TEST_F(UdpEndpoint, HeartbeatRegistersTheDeviceAndMovesItToTheNewestSource) {
    UdpClient before, after;
    const std::string heartbeat = "GET /x?=.heartbeat.S1|b|c|d|e|DEV01| HTTP/1.1\r\n\r\n";
    before.sendTo(port, heartbeat);
    ASSERT_EQ(sink.waitFor(1).size(), 1u);
    // Device ids are looked up by the source's address text.
    EXPECT_EQ(endpoint->deviceIdOf(before.addressText()), "DEV01");
    QueuedMessage message = sink.waitFor(1)[0];
    EXPECT_TRUE(message.fromHttp);
    // The heartbeat text is turned into a kConnectionCheck envelope. Its body is the text after
    // ".heartbeat." up to the blank before HTTP/1.1.
    auto envelope = parseEnvelope(message.data);
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->kind, kConnectionCheck);
    EXPECT_EQ(envelope->body, "S1|b|c|d|e|DEV01|");

    // The same device announced from a second source replaces the first source in the registry and
    // logs the first one as disconnected.
    after.sendTo(port, heartbeat);
    ASSERT_EQ(sink.waitFor(2).size(), 2u);
    StreamManager& registry = StreamManager::instance();
    EXPECT_TRUE(registry.contains(after.addressText()));
    EXPECT_FALSE(registry.contains(before.addressText())) << "DEV01 moved to the newer source";
    EXPECT_EQ(endpoint->deviceIdOf(after.addressText()), "DEV01");
    EXPECT_NE(run.logText().find("来自 " + before.addressText() + " 的设备已经断开\n"), std::string::npos);
}

// The operator's dump of the connections: the endpoint's line, then the ids
// each source announced.
TEST_F(UdpEndpoint, DumpNamesTheEndpointThenTheIdsOfEachSource) {
    UdpClient client;
    client.sendTo(port, "GET /x?=.heartbeat.S1|b|c|d|e|DEV01| HTTP/1.1\r\n\r\n");
    ASSERT_EQ(sink.waitFor(1).size(), 1u);
    const std::string dump = endpoint->dump();
    EXPECT_EQ(dump.rfind("local=", 0), 0u) << dump;
    // The endpoint's line ends with these data and state fields; then each announced id follows on
    // its own line, prefixed " ->globalId=".
    EXPECT_NE(dump.find(",data=0,state=2\n ->globalId=DEV01\n"), std::string::npos) << dump;
}

TEST_F(UdpEndpoint, SendLogOperationRecordBecomesKind7WithItsNumber) {
    UdpClient controller;
    // The number after ".sendlog." becomes the envelope's value, 4711, and the kind is
    // kOperationLog.
    controller.sendTo(port, "GET /r?x=.sendlog.4711|f1|f2|f3|f4|f5|f6|f7|f8|f9|3|f11 HTTP/1.1\r\n\r\n");
    std::vector<QueuedMessage> got = sink.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    auto envelope = parseEnvelope(got[0].data);
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->kind, kOperationLog);
    EXPECT_EQ(envelope->value, 4711u);
}

TEST_F(UdpEndpoint, JunkIsDroppedAndTheSourceRecovers) {
    UdpClient controller;
    controller.sendTo(port, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));
    // Junk from a new source is still greeted. The failed parse clears the source's buffer, so the
    // next envelope arrives intact.
    ASSERT_EQ(controller.receive(), kGreeting);
    controller.sendTo(port, recordEnvelope("12345678|ok"));
    std::vector<QueuedMessage> got = sink.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, recordEnvelope("12345678|ok"));
    EXPECT_NE(run.logText().find("网络通信：无法解析消息，清除连接中的缓存重新开始\n"), std::string::npos);
}

TEST_F(UdpEndpoint, AMessageTheQueueWillDropWritesNoReceiveLine) {
    // A flood's dropped messages are summed up by the queue; a line each
    // would fill the log and hold up the event loop behind the log writer.
    const struct {
        bool room;
        const char* body;
        bool logged;
    } cases[] = {{true, "12345678|kept", true}, {false, "87654321|dropped", false}};
    UdpClient controller;
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        sink.room = c.room;
        const std::string message = recordEnvelope(c.body);
        controller.sendTo(port, message);
        // Pre-incremented, so it waits for 1 message and then for 2. The message is dispatched
        // even when hasRoomFor says no.
        ASSERT_EQ(sink.waitFor(++sent).size(), sent) << "the message still goes to the queue, which counts it";
        // The receive line carries the message length, for example "(len=" plus the size of this
        // envelope.
        const std::string line = "个网络消息包：(len=" + std::to_string(message.size()) + ")";
        EXPECT_EQ(run.logText().find(line) != std::string::npos, c.logged);
    }
}

// Datagrams handed to the endpoint directly, so thousands of sources need no
// sockets of their own; the handlers run on the test thread.
class PartialMessages : public ::testing::Test {
protected:
    void SetUp() override { StreamManager::instance().clear(); }
    void TearDown() override { StreamManager::instance().clear(); }

    // Opens an endpoint with the given cap on partial-message bytes and registers it with no
    // reactor. Tests feed it through handleDatagram on their own thread.
    DgramEndpoint& open(std::size_t maxPartialBytes) {
        ReceiveSettings settings;
        settings.maxPartialBytes = maxPartialBytes;
        endpointRef = EndpointRef::adopt(new DgramEndpoint(0, &sink, settings));
        // get() is cast back to DgramEndpoint to reach handleDatagram and the buffer counters.
        return *static_cast<DgramEndpoint*>(endpointRef.get());
    }
    static ACE_INET_Addr source(int n) {
        return ACE_INET_Addr(static_cast<u_short>(20000 + n % 40000), n < 40000 ? "127.0.0.2" : "127.0.0.3");
    }
    // Must match the address text the endpoint keys its buffers by for source(n).
    static std::string sourceText(int n) { return "127.0.0." + std::string(n < 40000 ? "2" : "3") + ":" +
                                                  std::to_string(20000 + n % 40000); }

    RunFolder run;
    RecordingSink sink;
    EndpointRef endpointRef;
    // A 199-byte body with flag 9: long enough that halves and thirds of it are incomplete
    // envelopes.
    const std::string envelope = recordEnvelope("11112222|" + std::string(190, 'x'), 9);
};

TEST_F(PartialMessages, ManySourcesStoppingMidMessageHoldAtMostTheCap) {
    // 256 KiB, which is 262144, the figure in the expected log line.
    const std::size_t cap = 256 * 1024;
    DgramEndpoint& endpoint = open(cap);
    const std::string half = envelope.substr(0, envelope.size() / 2);
    const int sources = 10000;
    for (int n = 0; n < sources; ++n) {
        endpoint.handleDatagram(source(n), half);
        // The cap is checked after every datagram, not only at the end.
        ASSERT_LE(endpoint.partialBytes(), cap) << "after source " << n;
    }
    // Integer division: the count of halves that fit under the cap. Adding one more would exceed
    // the cap and evict the oldest.
    EXPECT_EQ(endpoint.partialBuffers(), cap / half.size());
    EXPECT_EQ(endpoint.partialBytes(), endpoint.partialBuffers() * half.size());
    EXPECT_EQ(endpoint.receiveBufferFor(sourceText(0)), nullptr) << "the earliest went first";
    EXPECT_NE(endpoint.receiveBufferFor(sourceText(sources - 1)), nullptr) << "the latest is kept";
    // Each eviction is logged as dropping one buffer.
    EXPECT_NE(run.logText().find("网络通信：未完成消息的缓存超过上限262144字节，丢弃最早的1个缓存\n"),
              std::string::npos);

    // The kept ones still complete their messages.
    endpoint.handleDatagram(source(sources - 1), envelope.substr(half.size()));
    ASSERT_EQ(sink.waitFor(1).size(), 1u);
    EXPECT_EQ(sink.waitFor(1)[0].data, envelope);
}

TEST_F(PartialMessages, SourcesWhosePassTookEverythingHoldNoBuffer) {
    DgramEndpoint& endpoint = open(DgramEndpointBase::kDefaultMaxPartialBytes);
    const std::size_t split = 10;
    const struct {
        const char* what;
        std::vector<std::string> datagrams;
    } cases[] = {
        {"whole envelope", {envelope}},
        {"envelope in two datagrams", {envelope.substr(0, split), envelope.substr(split)}},
        {"probe", {"\xC9"}},
        {"junk", {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9)}},
        {"two envelopes in one datagram", {envelope + envelope}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case uses its own source n, so no case inherits another case's buffer.
        for (const std::string& datagram : c.datagrams) endpoint.handleDatagram(source(n), datagram);
        EXPECT_EQ(endpoint.receiveBufferFor(sourceText(n)), nullptr);
        EXPECT_EQ(endpoint.partialBuffers(), 0u);
        EXPECT_EQ(endpoint.partialBytes(), 0u);
        ++n;
    }
    // Four dispatches: one from the whole envelope, one from the split one, and two from the
    // doubled datagram. The probe and the junk give none.
    EXPECT_EQ(sink.waitFor(4).size(), 4u);
}

TEST_F(PartialMessages, OverTheCapTheLeastRecentlyAppendedBufferGoes) {
    // q is a third of the envelope; chunk[2] takes the remainder, which is at least q.
    const std::size_t q = envelope.size() / 3;
    const std::string chunk[] = {envelope.substr(0, q), envelope.substr(q, q), envelope.substr(2 * q)};
    // With a cap of 4q: A, B and C hold q each, 3q in all. A's second chunk makes 4q, exactly at
    // the cap.
    DgramEndpoint& endpoint = open(4 * q);
    endpoint.handleDatagram(source(0), chunk[0]);  // A
    endpoint.handleDatagram(source(1), chunk[0]);  // B
    endpoint.handleDatagram(source(2), chunk[0]);  // C
    endpoint.handleDatagram(source(0), chunk[1]);  // A again: now the newest, B the oldest
    EXPECT_EQ(endpoint.partialBuffers(), 3u);
    // D brings the total to 5q, over the cap. B, appended least recently because A was appended
    // again after C, is dropped, leaving 4q.
    endpoint.handleDatagram(source(3), chunk[0]);  // D: over the cap
    EXPECT_EQ(endpoint.receiveBufferFor(sourceText(1)), nullptr);
    for (int kept : {0, 2, 3}) EXPECT_NE(endpoint.receiveBufferFor(sourceText(kept)), nullptr) << kept;
    // A holds 2q, C holds q and D holds q: 4q.
    EXPECT_EQ(endpoint.partialBytes(), 4 * q);

    endpoint.handleDatagram(source(0), chunk[2]);
    ASSERT_EQ(sink.waitFor(1).size(), 1u);
    EXPECT_EQ(sink.waitFor(1)[0].data, envelope);
    // A's buffer is freed once its envelope is dispatched, leaving C and D at q each.
    EXPECT_EQ(endpoint.partialBytes(), 2 * q);
}

TEST_F(PartialMessages, ForgettingASourceGivesUpItsBytes) {
    DgramEndpoint& endpoint = open(DgramEndpointBase::kDefaultMaxPartialBytes);
    endpoint.handleDatagram(source(0), envelope.substr(0, 20));
    endpoint.handleDatagram(source(1), envelope.substr(0, 30));
    // Removing the source from the registry frees that source's buffer in the endpoint: 20 + 30
    // bytes becomes 30.
    StreamManager::instance().remove(sourceText(0));
    EXPECT_EQ(endpoint.partialBytes(), 30u);
    EXPECT_EQ(endpoint.partialBuffers(), 1u);
}

// Once a reactor thread is marked, the handlers refuse every other thread in
// debug builds: their unlocked state would race with the event loop.
TEST(ReactorThread, HandlersRefuseOtherThreadsOnceMarked) {
#ifdef NDEBUG
    // In NDEBUG builds the thread checks do not exist, so nothing can die.
    GTEST_SKIP() << "the checks are compiled out";
#else
    // The threadsafe style re-runs the test from the start in the child, which suits a process
    // that has started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ACE_INET_Addr source(u_short(5000), "127.0.0.1");
    const std::vector<std::pair<const char*, std::function<void(DgramEndpoint&)>>> handlers = {
        {"handle_input", [](DgramEndpoint& e) { e.handle_input(e.get_handle()); }},
        {"handle_timeout", [](DgramEndpoint& e) { e.handle_timeout(ACE_Time_Value::zero, nullptr); }},
        {"handle_close", [](DgramEndpoint& e) { e.handle_close(e.get_handle(), ACE_Event_Handler::ALL_EVENTS_MASK); }},
        {"receive", [](DgramEndpoint& e) { char b[4]; e.receive(b, sizeof b, ACE_Time_Value::zero); }},
        {"receive pass", [&](DgramEndpoint& e) { runReceivePass(e, "127.0.0.1:5000", source, nullptr, ReceiveSettings{}); }},
    };
    // A null sink: each call is expected to die on the thread check.
    EndpointRef endpoint = EndpointRef::adopt(new DgramEndpoint(0, nullptr));
    // The mark is taken on a thread that then exits, so the test thread is never the marked one.
    std::thread([] { markReactorThread(); }).join();
    for (const auto& [name, call] : handlers) {
        SCOPED_TRACE(name);
        // Each call must abort with output containing "onReactorThread".
        EXPECT_DEATH(call(*static_cast<DgramEndpoint*>(endpoint.get())), "onReactorThread");
    }
    // Clears the mark so later tests in the same process do not inherit it.
    clearReactorThreadMark();
#endif
}

}  // namespace
