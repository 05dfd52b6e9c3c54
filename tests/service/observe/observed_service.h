#pragma once
// What the process tests of the metrics share: a real tolvane with its
// metrics port on, its samples as the Prometheus client parses them, and a
// controller's swipe.

#include <chrono>
#include <json/json.h>
#include <string>
#include <thread>

#include "tests/support/program_output.h"
#include "tests/support/service_process.h"
#include "tests/support/udp_client.h"

template <class Check>
bool waitUntil(Check check, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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

inline std::string observedConfig(unsigned short port, const std::string& metrics, const std::string& mqtt,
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
// The shipped settings leave the verdict to the controller: "0" it opened,
// "4" it refused (no permission).
inline bool swipeAcknowledged(UdpClient& controller, unsigned short port, const std::string& card, int ackNo,
                       const char* controllerResult = "4") {
    controller.sendTo(port, card + "|1|DEV01|" + controllerResult + "|2026-12-12 09:00:00|1|1|1||||||||" +
                                std::to_string(ackNo));
    while (auto frame = controller.receive())
        if (frame->size() == 37) return true;
    return false;
}

