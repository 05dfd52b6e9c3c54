// The stream's messages (topic and JSON) and its queue, against a broker
// that is not there.

#include <chrono>
#include <gtest/gtest.h>
#include <json/json.h>
#include <thread>

#include "service/observe/decision_message.h"
#include "service/observe/mqtt_publisher.h"
#include "tests/support/local_zone.h"
#include "tests/support/silent_server.h"
#include "tests/support/udp_client.h"
#include "utility/text/charset.h"

using namespace tolvane::observe;

namespace {

// Each case shows one rule of the topic. A trailing slash on the prefix is not doubled. An empty
// device becomes "unknown". Each of '/', '+', '#' and a line end in the id turns into '_'. An
// empty prefix leaves the bare device. A GBK id comes out in UTF-8.
TEST(DecisionTopic, OneLevelPerDeviceWithoutWildcardsOrSeparators) {
    struct Case {
        const char* prefix;
        std::string device;
        std::string topic;
    };
    const Case cases[] = {
        {"tolvane", "DEV01", "tolvane/DEV01"},
        {"site/a/", "DEV01", "site/a/DEV01"},
        {"tolvane", "", "tolvane/unknown"},
        {"tolvane", "a/b+c#d\ne", "tolvane/a_b_c_d_e"},
        {"", "DEV01", "DEV01"},
        {"tolvane", "东门", "tolvane/\xE4\xB8\x9C\xE9\x97\xA8"},  // GBK in, UTF-8 out
    };
    // The device is streamed with a failure so the failing case can be told apart.
    for (const Case& c : cases) EXPECT_EQ(decisionTopic(c.prefix, c.device), c.topic) << c.device;
}

// The event is built from GBK literals and checked field by field after parsing. Direction 2 shows
// as "out", passed true shows as "pass", and the time gains a 'T' and the offset of the zone set
// here.
TEST(DecisionJson, CarriesTheEventInUtf8) {
    // Fixes the local offset for the test, so the time renders with +08:00 whatever zone the host
    // runs in.
    const LocalZone zone("<+08>-8");
    DecisionEvent event;
    event.kind = DecisionEvent::Kind::Report;
    event.device = "DEV01";
    event.card = "12345678";
    event.person = "张三";  // GBK, as every literal of the build
    event.direction = 2;
    event.passed = true;
    event.kept = true;
    event.reason = "无;";
    event.reasonCode = "ok";
    event.time = "2026-12-12 09:00:00";
    const std::string text = decisionJson(event);
    ASSERT_TRUE(isValidUtf8(text)) << text;
    // A message must be one line, because the subscriber output in the process tests is split at
    // line ends.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    EXPECT_EQ(value["kind"].asString(), "report");
    EXPECT_EQ(value["device"].asString(), "DEV01");
    EXPECT_EQ(value["card"].asString(), "12345678");
    EXPECT_EQ(value["person"].asString(), "\xE5\xBC\xA0\xE4\xB8\x89");  // 张三 in UTF-8
    EXPECT_EQ(value["direction"].asString(), "out");
    EXPECT_EQ(value["decision"].asString(), "pass");
    EXPECT_TRUE(value["kept"].asBool());
    EXPECT_EQ(value["reason"].asString(), "\xE6\x97\xA0;");
    EXPECT_EQ(value["reason_code"].asString(), "ok");
    EXPECT_EQ(value["time"].asString(), "2026-12-12T09:00:00+08:00");
}

// Leaves every field at its default except device, card, reason code and time, and compares the
// exact text. Keys come sorted, kind is "swipe", decision is "refuse", direction is "unknown", and
// kept and has_photo are false. A photo name then adds has_photo true and a path under the
// console's photo route.
TEST(DecisionJson, SaysWhetherAPhotoExistsAndWhereTheConsoleServesIt) {
    const LocalZone zone("<+08>-8");
    DecisionEvent event;
    event.device = "DEV01";
    event.card = "11010119900307123X";
    event.reasonCode = "ok";
    event.time = "2026-12-12 09:00:00";
    // Without a photo the fields are those the stream always carried, and has_photo.
    EXPECT_EQ(decisionJson(event),
              "{\"card\":\"11010119900307123X\",\"decision\":\"refuse\",\"device\":\"DEV01\",\"direction\":"
              "\"unknown\",\"has_photo\":false,\"kept\":false,\"kind\":\"swipe\",\"person\":\"\",\"reason\":\"\","
              "\"reason_code\":\"ok\",\"time\":\"2026-12-12T09:00:00+08:00\"}");
    event.photo = "11010119900307123X.jpg";
    Json::Value value;
    // Only parsed here, since the exact text with a photo is not pinned.
    ASSERT_TRUE(Json::Reader().parse(decisionJson(event), value));
    EXPECT_TRUE(value["has_photo"].asBool());
    EXPECT_EQ(value["photo"].asString(), "/api/v1/photos/11010119900307123X.jpg");
}

// A publisher's counters and settings towards 127.0.0.1.
class MqttPublisherTest : public ::testing::Test {
protected:
    // Points the publisher at the loopback host with the given port and queue size; every other
    // setting keeps its default.
    MqttSettings settingsFor(unsigned short port, int queueSize) {
        MqttSettings settings;
        settings.host = "127.0.0.1";
        settings.port = port;
        settings.queueSize = queueSize;
        return settings;
    }
    // The publisher is handed these three fixture counters, so the test reads what it counts
    // straight from the members.
    MqttPublisher::Counters counters() { return {published, dropped, failures}; }
    // Polls every 50 ms for up to 200 rounds, about ten seconds, and stops early once a failure is
    // counted. The callers assert afterwards, so a timeout shows as a failed expectation, not a
    // hang.
    void waitForAFailure() {
        for (int i = 0; i < 200 && failures.value() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    Counter published, dropped, failures;
};

// With a queue of 2, five offers leave two queued and three counted as dropped. The connect
// attempt fails, nothing is published and the publisher is not connected.
TEST_F(MqttPublisherTest, WithoutABrokerKeepsQueueSizeEventsAndCountsTheRestDropped) {
    // Nothing listens on it over TCP either, most likely.
    MqttPublisher publisher(settingsFor(freeTcpPort(), 2), counters());
    for (int i = 0; i < 5; ++i) publisher.offer(DecisionEvent{});
    EXPECT_EQ(publisher.queued(), 2u);
    EXPECT_EQ(dropped.value(), 3u);
    waitForAFailure();
    EXPECT_GE(failures.value(), 1u);
    EXPECT_FALSE(publisher.connected());
    EXPECT_EQ(published.value(), 0u);
    publisher.stop();  // ends during its pause between attempts
}

TEST_F(MqttPublisherTest, ABrokerThatNeverAcceptsIsGivenUpAndNothingCountsAsPublished) {
    SilentServer broker;
    // The extra 200 ms argument goes to the publisher. The test expects the attempt against this
    // server, which accepts but never answers, to end as a counted failure well within
    // waitForAFailure's ten seconds.
    MqttPublisher publisher(settingsFor(broker.port(), 10), counters(), std::chrono::milliseconds(200));
    publisher.offer(DecisionEvent{});
    // The server must have seen the client first, so the failure awaited next comes from this
    // connection.
    ASSERT_TRUE(broker.waitForClient());
    waitForAFailure();
    EXPECT_GE(failures.value(), 1u);
    EXPECT_FALSE(publisher.connected());
    EXPECT_EQ(published.value(), 0u);
    EXPECT_EQ(publisher.queued(), 1u) << "kept for the next connection";
    publisher.stop();  // a connection in progress does not hold it up
}

}  // namespace
