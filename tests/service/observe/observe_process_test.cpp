// A real tolvane with its metrics port and its decision stream on: swipes
// over UDP, the metrics scraped and parsed by the Prometheus client's
// parser, the stream read by mosquitto_sub from a mosquitto of the test
// (plain, or TLS only with a password file).

#include <csignal>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "service/protocol/envelope.h"
#include "tests/service/observe/observed_service.h"
#include "tests/support/local_zone.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/program_output.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_client.h"
#include "utility/log/build_version.h"
#include "utility/text/charset.h"

using namespace tolvane::protocol;

namespace {

using std::chrono::milliseconds;

// mosquitto_sub -v on `topic`, printing "topic payload" lines into a file.
class Subscriber {
public:
    // Each subscriber writes its own file, numbered by made_. -d prints protocol lines such as
    // SUBACK. stdbuf -oL flushes each line, so the file can be polled while mosquitto_sub runs.
    Subscriber(const MosquittoBroker& broker, const std::string& topic)
        : output_(broker.file("sub-" + std::to_string(++made_) + ".txt")),
          process_("stdbuf -oL mosquitto_sub -d " + broker.clientOptions() + " -t '" + topic + "' -v >" + output_ +
                   " 2>&1") {}
    // True once the broker confirmed the subscription.
    bool ready() const { return waitUntil([&] { return text().find("SUBACK") != std::string::npos; }); }
    // Rereads the whole file on every call.
    std::string text() const { return readFileBytes(output_); }

private:
    // Shared by all instances, so two subscribers in one test never write to the same file.
    static inline int made_ = 0;
    const std::string output_;
    BackgroundCommand process_;
};

// The last message on `topic` in mosquitto_sub -v output; null when none.
Json::Value lastMessage(const std::string& output, const std::string& topic) {
    // Finds the last line that starts with the topic and a space. The payload starts after the
    // line end, the topic and the space, hence the +2, and runs to the next line end. When nothing
    // is found the value stays null, and its fields then read as empty strings.
    const std::size_t at = output.rfind("\n" + topic + " ");
    Json::Value message;
    if (at != std::string::npos) {
        const std::size_t start = at + topic.size() + 2;
        Json::Reader().parse(output.substr(start, output.find('\n', start) - start), message);
    }
    return message;
}

// The first message on `topic` in mosquitto_sub -v output ("topic payload" lines); null when none.
Json::Value firstMessage(const std::string& output, const std::string& topic) {
    // Requires the topic followed by " {", so only lines that carry a JSON object match, not other
    // output lines that mention the topic. The payload starts after the topic and one space, hence
    // the +1.
    const std::size_t at = output.find(topic + " {");
    Json::Value message;
    if (at != std::string::npos) {
        const std::size_t start = at + topic.size() + 1;
        Json::Reader().parse(output.substr(start, output.find('\n', start) - start), message);
    }
    return message;
}

// An uploaded card record from a controller of its own (its answers are not read).
void uploadRecord(UdpClient& uploader, unsigned short port, const std::string& card) {
    // Sent as device DEV02, so the record lands on its own topic and device series, apart from the
    // swiping DEV01.
    uploader.sendTo(port, buildEnvelope(kCardRecord, 5, card + "|1|DEV02|0|2026-12-12 08:00:00|1|1|2"));
}

// Sample keys as Scrape reads them, with unquoted label values.
const char* const kPassKept = "tolvane_swipes_total{decision=pass,result=kept}";
const char* const kRefuseKept = "tolvane_swipes_total{decision=refuse,result=kept}";
const char* const kSwipeAcks = "tolvane_acknowledgements_total{kind=swipe}";
const char* const kLatencyCount = "tolvane_acknowledgement_latency_seconds_count{}";

// Runs once with the journal and once without. Each run starts a fresh process, so counters such
// as the report acknowledgements begin at zero.
TEST(ObserveProcess, MetricsCountEachSwipeOnceAndParseAsPrometheusText) {
    // With the journal the store's sync thread acknowledges, without it the worker.
    for (const char* journal : {"1", "0"}) {
        SCOPED_TRACE(std::string("journal=") + journal);
        const unsigned short port = freeUdpPort();
        const unsigned short metricsPort = freeTcpPort();
        ServiceProcess service(TOLVANE_BINARY, observedConfig(port, std::to_string(metricsPort), "", journal));
        service.start();
        ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000))) << gbkToUtf8(service.logText());

        // Taken after startup, so only this test's swipes show in the differences.
        const Scrape before(metricsPort);
        ASSERT_TRUE(before.ok()) << before.problem();
        UdpClient controller;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(swipeAcknowledged(controller, port, "1234567" + std::to_string(i), 70 + i, i == 0 ? "0" : "4"));
        // Waits for exactly three acknowledgements; a swipe acknowledged twice would keep this
        // from ever holding.
        ASSERT_TRUE(waitUntil([&] { return Scrape(metricsPort)[kSwipeAcks] - before[kSwipeAcks] == 3; }));
        const Scrape after(metricsPort);
        ASSERT_TRUE(after.ok()) << after.problem();

        struct Moved {
            const char* sample;
            double by;
        };
        const Moved moved[] = {
            // The controller decided; it refused two of them.
            {kPassKept, 1},
            {kRefuseKept, 2},
            {"tolvane_refusals_total{reason=not_in_list}", 2},
            {"tolvane_refusals_total{reason=time_window}", 0},
            {"tolvane_swipes_total{decision=pass,result=not_kept}", 0},
            {kSwipeAcks, 3},
            {"tolvane_acknowledgements_total{kind=report}", 0},
            {kLatencyCount, 3},
            {"tolvane_acknowledgement_latency_seconds_bucket{le=+Inf}", 3},
            {"tolvane_rejected_records_total{}", 0},
            {"tolvane_mqtt_messages_dropped_total{}", 0},
        };
        // Same check as expectMoved in the failure tests: a sample must exist before its change is
        // compared.
        for (const Moved& m : moved) {
            ASSERT_GE(before[m.sample], 0) << m.sample << " missing";
            EXPECT_EQ(after[m.sample] - before[m.sample], m.by) << m.sample;
        }
        // Only the one swiping controller has been seen so far.
        EXPECT_EQ(after["tolvane_devices_online{}"], 1);
        // Present (a missing sample reads -1).
        EXPECT_GE(after["tolvane_message_queue_depth{}"], 0);
        EXPECT_GE(after["tolvane_records_awaiting_database{}"], 0);
        EXPECT_GE(after["tolvane_list_last_reload_timestamp_seconds{list=white}"], 0);
        EXPECT_GE(after["tolvane_database_connection_failures_total{}"], 0);
        EXPECT_EQ(after.type("tolvane_swipes"), "counter");
        EXPECT_EQ(after.type("tolvane_acknowledgement_latency_seconds"), "histogram");
        EXPECT_EQ(after.type("tolvane_devices_online"), "gauge");
        // What every Prometheus client exports, and the build.
        EXPECT_GT(after["process_resident_memory_bytes{}"], 1e6);
        EXPECT_GT(after["process_open_fds{}"], 3);
        EXPECT_GE(after["process_max_fds{}"], after["process_open_fds{}"]);
        EXPECT_GE(after["process_cpu_seconds_total{}"], 0);
        EXPECT_GT(after["process_start_time_seconds{}"], 1.7e9);
        EXPECT_EQ(after.type("process_cpu_seconds"), "counter");
        // The build info sample carries the package version as a label and has the value 1.
        EXPECT_EQ(after[std::string("tolvane_build_info{version=") + packageVersion() + "}"], 1);
        // Prometheus's own lint, where scripts/setup.sh could fetch it.
        const char* const promtool = "/usr/local/bin/promtool";
        // Runs only where promtool is installed. Python fetches /metrics and pipes it to promtool,
        // and an empty output means no findings.
        if (access(promtool, X_OK) == 0) {
            const auto [lint, code] = runCommand(
                "python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen("
                "\"http://127.0.0.1:" + std::to_string(metricsPort) + "/metrics\").read().decode())' | " +
                promtool + " check metrics 2>&1");
            EXPECT_EQ(code, 0) << lint;
            EXPECT_EQ(lint, "") << "promtool's findings";
        }

        UdpClient uploader;
        uploadRecord(uploader, port, "99990000");
        const char* const kReportAcks = "tolvane_acknowledgements_total{kind=report}";
        // Waits for exactly one, since this process has answered no report before.
        ASSERT_TRUE(waitUntil([&] { return Scrape(metricsPort)[kReportAcks] == 1; }));
        const Scrape uploaded(metricsPort);
        EXPECT_EQ(uploaded["tolvane_uploaded_records_total{result=kept}"], 1);
        // The pass count must equal the one after the swipes: an uploaded record adds no swipe.
        EXPECT_EQ(uploaded[kPassKept], after[kPassKept]) << "an uploaded record is no swipe";

        // A controller that announces its id is counted and named by it; the
        // swiping one announced none and counts under its source.
        uploader.sendTo(port, buildEnvelope(kConnectionCheck, 0, "S1|b|c|d|e|DEV02|"));
        const std::string lastSeen = "tolvane_device_last_seen_timestamp_seconds{device=DEV02}";
        ASSERT_TRUE(waitUntil([&] { return Scrape(metricsPort)[lastSeen] > 0; }));
        const Scrape announced(metricsPort);
        // Two online now: the swiping source and DEV02.
        EXPECT_EQ(announced["tolvane_devices_online{}"], 2);
        // Last seen is a Unix time, within ten seconds of now.
        EXPECT_NEAR(announced[lastSeen], static_cast<double>(std::time(nullptr)), 10);

        service.signal(SIGTERM);
        EXPECT_TRUE(service.waitForExit(milliseconds(10000)).has_value());
    }
}

TEST(ObserveProcess, DecisionsReachTheBrokerAndAreDroppedWhileItIsDown) {
    // A plain broker with no TLS and no user.
    MosquittoBroker broker({});
    ASSERT_TRUE(broker.running()) << broker.problem();
    const unsigned short brokerPort = broker.port();
    // Set before the service starts, so the service runs in the same zone.
    const LocalZone zone("<+08>-8");  // the service's zone too
    // The wildcard takes every topic under "doors", both DEV01 and DEV02.
    const Subscriber subscriber(broker, "doors/#");
    ASSERT_TRUE(subscriber.ready()) << subscriber.text();

    const unsigned short port = freeUdpPort();
    const unsigned short metricsPort = freeTcpPort();
    ServiceProcess service(TOLVANE_BINARY,
                           observedConfig(port, std::to_string(metricsPort),
                                          "host=127.0.0.1\nport=" + std::to_string(brokerPort) +
                                              "\ntopic-prefix=doors\nusername=\npassword=\nqueue-size=2"));
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000))) << gbkToUtf8(service.logText());
    // Swipes begin only once the service is connected, so the first messages are sent rather than
    // only queued.
    ASSERT_TRUE(service.waitForLog("MQTT：已连接", milliseconds(10000))) << gbkToUtf8(service.logText());

    UdpClient controller;
    ASSERT_TRUE(swipeAcknowledged(controller, port, "11112222", 81, "0"));
    ASSERT_TRUE(swipeAcknowledged(controller, port, "33334444", 82));
    ASSERT_TRUE(waitUntil([&] { return subscriber.text().find("33334444") != std::string::npos; }))
        << subscriber.text();
    const Json::Value first = firstMessage(subscriber.text(), "doors/DEV01");
    EXPECT_EQ(first["kind"].asString(), "swipe");
    EXPECT_EQ(first["device"].asString(), "DEV01");
    EXPECT_EQ(first["card"].asString(), "11112222");
    EXPECT_EQ(first["decision"].asString(), "pass");
    EXPECT_EQ(first["reason_code"].asString(), "ok");
    EXPECT_TRUE(first["kept"].asBool());
    const Json::Value second = lastMessage(subscriber.text(), "doors/DEV01");
    EXPECT_EQ(second["card"].asString(), "33334444");
    EXPECT_EQ(second["decision"].asString(), "refuse") << "the controller refused and the host did not decide";
    EXPECT_EQ(second["reason_code"].asString(), "not_in_list");
    // The controller's local time with the offset of the zone set above.
    EXPECT_EQ(first["time"].asString(), "2026-12-12T09:00:00+08:00");

    UdpClient uploader;
    uploadRecord(uploader, port, "77778888");
    ASSERT_TRUE(waitUntil([&] { return subscriber.text().find("77778888") != std::string::npos; }));
    const Json::Value report = firstMessage(subscriber.text(), "doors/DEV02");
    EXPECT_EQ(report["kind"].asString(), "report");
    EXPECT_EQ(report["decision"].asString(), "pass") << "the controller opened (result 0)";
    EXPECT_EQ(report["direction"].asString(), "out");

    // Broker gone: the swipes are still answered; the queue keeps two, the rest are dropped.
    broker.stop();
    // Waits until the service reports itself disconnected, so the five swipes below go to the
    // queue.
    ASSERT_TRUE(waitUntil([&] { return Scrape(metricsPort)["tolvane_mqtt_connected{}"] == 0; }));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(swipeAcknowledged(controller, port, "5555000" + std::to_string(i), 90 + i)) << i;
    const Scrape down(metricsPort);
    ASSERT_TRUE(down.ok()) << down.problem();
    // Of 5 swipes, 2 stay queued and 3 are dropped. The 3 published are the two swipes and the
    // report sent before the stop. Refusals kept are 1 earlier plus these 5, which makes 6, and
    // passes stay at 1.
    EXPECT_EQ(down["tolvane_mqtt_messages_dropped_total{}"], 3);
    EXPECT_EQ(down["tolvane_mqtt_queue_depth{}"], 2);
    EXPECT_EQ(down["tolvane_mqtt_messages_published_total{}"], 3);
    EXPECT_EQ(down[kPassKept], 1);
    EXPECT_EQ(down[kRefuseKept], 6);
    // The service logs the dropped total of 3 as one line.
    EXPECT_TRUE(service.waitForLog("共丢弃3条决定消息", milliseconds(20000))) << gbkToUtf8(service.logText());

    service.signal(SIGTERM);
    EXPECT_TRUE(service.waitForExit(milliseconds(10000)).has_value());
}

// How often `needle` occurs in `text`.
int occurrences(const std::string& text, const std::string& needle) {
    int count = 0;
    // Counts non-overlapping occurrences by resuming the search after each match.
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// A broker that speaks TLS only and knows one user, and the service's [mqtt]
// lines towards it with `credentials` (username=, password=, password-file=).
struct SecureBroker {
    // The broker speaks TLS only and knows the one user "door".
    SecureBroker() : broker({true, "door", "s3cret"}) {}
    // keepalive 5 keeps the keepalive interval short.
    std::string settings(const std::string& credentials) const {
        return "host=127.0.0.1\nport=" + std::to_string(broker.port()) + "\ntopic-prefix=doors\n" + credentials +
               "\ntls-ca-file=" + broker.caFile() + "\nkeepalive=5";
    }
    MosquittoBroker broker;
};

TEST(ObserveProcess, OverTlsWithAPasswordFileTheStreamCarriesIsoTimesAndSaysWhetherTheServiceIsOnline) {
    const SecureBroker secure;
    const MosquittoBroker& broker = secure.broker;
    ASSERT_TRUE(broker.running()) << broker.problem();
    const LocalZone zone("<+08>-8");  // the service's zone too
    const std::string passwordFile = broker.file("tolvane-password");
    writeFileBytes(passwordFile, "s3cret\n");
    // Restricted to its owner before the service reads it.
    ASSERT_EQ(::chmod(passwordFile.c_str(), 0600), 0);
    const std::string mqtt = secure.settings("username=door\npassword=\npassword-file=" + passwordFile);
    // Zeroed, and one byte less is passed to gethostname, so the name stays terminated even when
    // it is cut short.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);

    // A clean stop says "offline" itself; for a killed service the broker sends the last will.
    for (int stop : {SIGTERM, SIGKILL}) {
        // Names which signal stopped the service in any failure message.
        SCOPED_TRACE(stop == SIGTERM ? "SIGTERM" : "SIGKILL");
        const Subscriber subscriber(broker, "doors/DEV01");
        ASSERT_TRUE(subscriber.ready()) << subscriber.text();
        const unsigned short port = freeUdpPort();
        ServiceProcess service(TOLVANE_BINARY, observedConfig(port, "0", mqtt));
        service.start();
        ASSERT_TRUE(service.waitForLog("MQTT：已连接", milliseconds(10000))) << gbkToUtf8(service.logText());
        // The retained availability message reads "online" while the service is connected.
        EXPECT_TRUE(waitUntil([&] { return broker.retained("doors/availability") == "online"; })) << broker.log();
        // The broker log shows a client id of "tolvane-" followed by this host's name.
        EXPECT_NE(broker.log().find(std::string(" as tolvane-") + host + " "), std::string::npos) << broker.log();

        UdpClient controller;
        ASSERT_TRUE(swipeAcknowledged(controller, port, "11112222", 81));
        ASSERT_TRUE(waitUntil([&] { return subscriber.text().find("11112222") != std::string::npos; }))
            << subscriber.text();
        EXPECT_EQ(firstMessage(subscriber.text(), "doors/DEV01")["time"].asString(), "2026-12-12T09:00:00+08:00");

        service.signal(stop);
        ASSERT_TRUE(service.waitForExit(milliseconds(10000)).has_value());
        // Either way the retained availability becomes "offline": the service sends it on SIGTERM,
        // and the broker sends the last will on SIGKILL.
        EXPECT_TRUE(waitUntil([&] { return broker.retained("doors/availability") == "offline"; })) << broker.log();
    }
}

TEST(ObserveProcess, ARefusedPasswordIsLoggedAsSuchOncePerRunOfFailures) {
    const SecureBroker secure;
    const MosquittoBroker& broker = secure.broker;
    ASSERT_TRUE(broker.running()) << broker.problem();
    const unsigned short port = freeUdpPort();
    ServiceProcess service(TOLVANE_BINARY,
                           observedConfig(port, "0", secure.settings("username=door\npassword=wrong")));
    service.start();
    const std::string refused = "拒绝了用户名或密码";
    // The first refusal is logged.
    ASSERT_TRUE(service.waitForLog(refused, milliseconds(10000))) << gbkToUtf8(service.logText());
    // Two more refusals (the pauses between attempts grow from one second) add no line.
    ASSERT_TRUE(waitUntil([&] { return occurrences(broker.log(), "not authorised") >= 3; }, milliseconds(20000)))
        << broker.log();
    // Three refusals in a row still leave only one log line.
    EXPECT_EQ(occurrences(service.logText(), refused), 1) << gbkToUtf8(service.logText());
    service.signal(SIGTERM);
    EXPECT_TRUE(service.waitForExit(milliseconds(10000)).has_value());
}

}  // namespace
