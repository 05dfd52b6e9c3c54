// A real tolvane with its metrics port and its decision stream on: swipes
// over UDP, the metrics scraped and parsed by the Prometheus client's
// parser, the stream read by mosquitto_sub from a mosquitto of the test.

#include <csignal>
#include <gtest/gtest.h>
#include <json/json.h>
#include <thread>

#include "service/protocol/envelope.h"
#include "tests/support/program_output.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_client.h"
#include "utility/text/charset.h"

using namespace tolvane::protocol;

namespace {

using std::chrono::milliseconds;

// A program the shell starts in the background; stopped with the object.
class Background {
public:
    explicit Background(const std::string& commandLine) {
        const auto [output, code] = runCommand(commandLine + " </dev/null & echo $!");
        pid_ = code == 0 ? std::atoi(output.c_str()) : -1;
    }
    ~Background() { stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    bool started() const { return pid_ > 0; }
    void stop() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        pid_ = -1;
    }

private:
    int pid_ = -1;
};

template <class Check>
bool waitUntil(Check check, milliseconds timeout = milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return true;
}

// The samples of one scrape, parsed by the Prometheus client ("name{k=v,...}").
class Scrape {
public:
    explicit Scrape(unsigned short port) {
        const auto [output, code] = runCommand("/usr/bin/python3 " SOURCE_DIR
                                               "/tests/service/observe/scrape_metrics.py " + std::to_string(port));
        ok_ = code == 0 && Json::Reader().parse(output, samples_);
        if (!ok_) problem_ = output;
    }
    bool ok() const { return ok_; }
    const std::string& problem() const { return problem_; }
    double operator[](const std::string& key) const { return samples_.isMember(key) ? samples_[key].asDouble() : -1; }
    std::string type(const std::string& family) const { return samples_["#type " + family].asString(); }

private:
    bool ok_ = false;
    std::string problem_;
    Json::Value samples_;
};

std::string observedConfig(unsigned short port, const std::string& metrics, const std::string& mqtt,
                           const char* journal = "1") {
    std::string config = shippedServiceConfig(SOURCE_DIR, port, {{"journal", journal}});
    const std::string metricsOff = "\n[metrics]\n; Prometheus text format on http://<address>:<port>/metrics; "
                                   "0: no metrics server (start)\nport=0\n";
    const std::string mqttOff = "\nhost=\nport=1883\n";
    config.replace(config.find(metricsOff) + metricsOff.size() - 7, 7, "port=" + metrics + "\n");
    if (!mqtt.empty()) config.replace(config.find(mqttOff), mqttOff.size(), "\n" + mqtt + "\n");
    return config;
}

// Sends one swipe and waits for its acknowledgement (other frames are skipped).
bool swipeAcknowledged(UdpClient& controller, unsigned short port, const std::string& card, int ackNo) {
    controller.sendTo(port, card + "|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||" + std::to_string(ackNo));
    while (auto frame = controller.receive())
        if (frame->size() == 37) return true;
    return false;
}

// The first message on `topic` in mosquitto_sub -v output ("topic payload" lines); null when none.
Json::Value firstMessage(const std::string& output, const std::string& topic) {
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
    uploader.sendTo(port, buildEnvelope(kCardRecord, 5, card + "|1|DEV02|0|2026-12-12 08:00:00|1|1|2"));
}

const char* const kPassKept = "tolvane_swipes_total{decision=pass,result=kept}";
const char* const kSwipeAcks = "tolvane_acknowledgements_total{kind=swipe}";
const char* const kLatencyCount = "tolvane_acknowledgement_latency_seconds_count{}";

TEST(ObserveProcess, MetricsCountEachSwipeOnceAndParseAsPrometheusText) {
    // With the journal the store's sync thread acknowledges, without it the worker.
    for (const char* journal : {"1", "0"}) {
        SCOPED_TRACE(std::string("journal=") + journal);
        const unsigned short port = freeUdpPort();
        const unsigned short metricsPort = freeTcpPort();
        ServiceProcess service(TOLVANE_BINARY, observedConfig(port, std::to_string(metricsPort), "", journal));
        service.start();
        ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000))) << gbkToUtf8(service.logText());

        const Scrape before(metricsPort);
        ASSERT_TRUE(before.ok()) << before.problem();
        UdpClient controller;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(swipeAcknowledged(controller, port, "1234567" + std::to_string(i), 70 + i));
        ASSERT_TRUE(waitUntil([&] { return Scrape(metricsPort)[kSwipeAcks] - before[kSwipeAcks] == 3; }));
        const Scrape after(metricsPort);
        ASSERT_TRUE(after.ok()) << after.problem();

        struct Moved {
            const char* sample;
            double by;
        };
        const Moved moved[] = {
            {kPassKept, 3},
            {"tolvane_swipes_total{decision=refuse,result=kept}", 0},
            {"tolvane_swipes_total{decision=pass,result=not_kept}", 0},
            {kSwipeAcks, 3},
            {"tolvane_acknowledgements_total{kind=report}", 0},
            {kLatencyCount, 3},
            {"tolvane_acknowledgement_latency_seconds_bucket{le=+Inf}", 3},
            {"tolvane_rejected_records_total{}", 0},
            {"tolvane_mqtt_messages_dropped_total{}", 0},
        };
        for (const Moved& m : moved) {
            ASSERT_GE(before[m.sample], 0) << m.sample << " missing";
            EXPECT_EQ(after[m.sample] - before[m.sample], m.by) << m.sample;
        }
        EXPECT_EQ(after["tolvane_devices_online{}"], 1);
        // Present (a missing sample reads -1).
        EXPECT_GE(after["tolvane_message_queue_depth{}"], 0);
        EXPECT_GE(after["tolvane_records_awaiting_database{}"], 0);
        EXPECT_GE(after["tolvane_list_last_reload_timestamp_seconds{list=white}"], 0);
        EXPECT_GE(after["tolvane_database_connection_failures_total{}"], 0);
        EXPECT_EQ(after.type("tolvane_swipes"), "counter");
        EXPECT_EQ(after.type("tolvane_acknowledgement_latency_seconds"), "histogram");
        EXPECT_EQ(after.type("tolvane_devices_online"), "gauge");

        UdpClient uploader;
        uploadRecord(uploader, port, "99990000");
        const char* const kReportAcks = "tolvane_acknowledgements_total{kind=report}";
        ASSERT_TRUE(waitUntil([&] { return Scrape(metricsPort)[kReportAcks] == 1; }));
        const Scrape uploaded(metricsPort);
        EXPECT_EQ(uploaded["tolvane_uploaded_records_total{result=kept}"], 1);
        EXPECT_EQ(uploaded[kPassKept], after[kPassKept]) << "an uploaded record is no swipe";

        service.signal(SIGTERM);
        EXPECT_TRUE(service.waitForExit(milliseconds(10000)).has_value());
    }
}

TEST(ObserveProcess, DecisionsReachTheBrokerAndAreDroppedWhileItIsDown) {
    TempDir work;
    const unsigned short brokerPort = freeTcpPort();
    writeFileBytes(work.file("mosquitto.conf"), "listener " + std::to_string(brokerPort) +
                                                    " 127.0.0.1\nallow_anonymous true\npersistence false\n");
    Background broker("/usr/sbin/mosquitto -c " + work.file("mosquitto.conf") + " >" + work.file("broker.txt") +
                      " 2>&1");
    ASSERT_TRUE(broker.started());
    ASSERT_TRUE(waitUntil([&] { return readFileBytes(work.file("broker.txt")).find("running") != std::string::npos; }))
        << readFileBytes(work.file("broker.txt"));
    Background subscriber("stdbuf -oL mosquitto_sub -d -h 127.0.0.1 -p " + std::to_string(brokerPort) +
                          " -t 'doors/#' -v >" + work.file("sub.txt") + " 2>&1");
    ASSERT_TRUE(waitUntil([&] { return readFileBytes(work.file("sub.txt")).find("SUBACK") != std::string::npos; }))
        << readFileBytes(work.file("sub.txt"));

    const unsigned short port = freeUdpPort();
    const unsigned short metricsPort = freeTcpPort();
    ServiceProcess service(TOLVANE_BINARY,
                           observedConfig(port, std::to_string(metricsPort),
                                          "host=127.0.0.1\nport=" + std::to_string(brokerPort) +
                                              "\ntopic-prefix=doors\nusername=\npassword=\nqueue-size=2"));
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000))) << gbkToUtf8(service.logText());
    ASSERT_TRUE(service.waitForLog("MQTT：已连接", milliseconds(10000))) << gbkToUtf8(service.logText());

    UdpClient controller;
    ASSERT_TRUE(swipeAcknowledged(controller, port, "11112222", 81));
    ASSERT_TRUE(swipeAcknowledged(controller, port, "33334444", 82));
    ASSERT_TRUE(waitUntil([&] { return readFileBytes(work.file("sub.txt")).find("33334444") != std::string::npos; }))
        << readFileBytes(work.file("sub.txt"));
    const Json::Value first = firstMessage(readFileBytes(work.file("sub.txt")), "doors/DEV01");
    EXPECT_EQ(first["kind"].asString(), "swipe");
    EXPECT_EQ(first["device"].asString(), "DEV01");
    EXPECT_EQ(first["card"].asString(), "11112222");
    EXPECT_EQ(first["decision"].asString(), "pass");
    EXPECT_TRUE(first["kept"].asBool());
    EXPECT_EQ(first["time"].asString(), "2026-12-12 09:00:00");

    UdpClient uploader;
    uploadRecord(uploader, port, "77778888");
    ASSERT_TRUE(waitUntil([&] { return readFileBytes(work.file("sub.txt")).find("77778888") != std::string::npos; }));
    const Json::Value report = firstMessage(readFileBytes(work.file("sub.txt")), "doors/DEV02");
    EXPECT_EQ(report["kind"].asString(), "report");
    EXPECT_EQ(report["decision"].asString(), "pass") << "the controller opened (result 0)";
    EXPECT_EQ(report["direction"].asString(), "out");

    // Broker gone: the swipes are still answered; the queue keeps two, the rest are dropped.
    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return Scrape(metricsPort)["tolvane_mqtt_connected{}"] == 0; }));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(swipeAcknowledged(controller, port, "5555000" + std::to_string(i), 90 + i)) << i;
    const Scrape down(metricsPort);
    ASSERT_TRUE(down.ok()) << down.problem();
    EXPECT_EQ(down["tolvane_mqtt_messages_dropped_total{}"], 3);
    EXPECT_EQ(down["tolvane_mqtt_queue_depth{}"], 2);
    EXPECT_EQ(down["tolvane_mqtt_messages_published_total{}"], 3);
    EXPECT_EQ(down[kPassKept], 7);
    EXPECT_TRUE(service.waitForLog("共丢弃3条决定消息", milliseconds(20000))) << gbkToUtf8(service.logText());

    service.signal(SIGTERM);
    EXPECT_TRUE(service.waitForExit(milliseconds(10000)).has_value());
}

}  // namespace
