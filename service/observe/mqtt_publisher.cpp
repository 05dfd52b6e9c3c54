#include "service/observe/mqtt_publisher.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <mosquitto.h>

#include "service/observe/decision_message.h"
#include "utility/log/log_throttle.h"
#include "utility/log/run_log.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstPause{1000};
constexpr milliseconds kLongestPause{30000};
// How long the thread sleeps when nothing is queued; keep-alives are answered in between.
constexpr milliseconds kIdleTurn{100};
constexpr int kKeepAliveSeconds = 30;

void initLibraryOnce() {
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
}

struct DestroyHandle {
    void operator()(mosquitto* handle) const { mosquitto_destroy(handle); }
};

}  // namespace

MqttPublisher::MqttPublisher(MqttSettings settings, Counters counters)
    : settings_(std::move(settings)), counters_(counters) {
    initLibraryOnce();
    thread_ = std::thread(&MqttPublisher::run, this);
}

MqttPublisher::~MqttPublisher() { stop(); }

void MqttPublisher::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool MqttPublisher::offer(DecisionEvent event) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (queue_.size() >= static_cast<std::size_t>(settings_.queueSize)) {
            counters_.dropped.add();
            return false;
        }
        queue_.push_back(std::move(event));
    }
    wake_.notify_one();
    return true;
}

std::size_t MqttPublisher::queued() {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size();
}

bool MqttPublisher::pauseUnlessStopping(milliseconds pause) {
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait_for(guard, pause, [this] { return stopping_; });
    return !stopping_;
}

void MqttPublisher::run() {
    std::unique_ptr<mosquitto, DestroyHandle> handle(mosquitto_new(nullptr, true, nullptr));
    if (!handle) {
        logLine("ERROR：MQTT客户端创建失败，决定消息不发布\n");
        return;
    }
    if (!settings_.username.empty())
        mosquitto_username_pw_set(handle.get(), settings_.username.c_str(),
                                  settings_.password.empty() ? nullptr : settings_.password.c_str());
    LogThrottle connectLog(60);
    LogThrottle dropLog(10);
    std::uint64_t droppedLogged = 0;
    milliseconds pause = kFirstPause;
    bool attempted = false;
    for (;;) {
        const std::uint64_t dropped = counters_.dropped.value();
        long heldBack = 0;
        if (dropped != droppedLogged && dropLog.allow(std::time(nullptr), heldBack)) {
            logLine("MQTT：队列已满或连接断开，共丢弃%llu条决定消息\n", static_cast<unsigned long long>(dropped));
            droppedLogged = dropped;
        }
        if (!connected_) {
            const int rc = attempted ? mosquitto_reconnect(handle.get())
                                     : mosquitto_connect(handle.get(), settings_.host.c_str(), settings_.port,
                                                         kKeepAliveSeconds);
            attempted = true;
            if (rc != MOSQ_ERR_SUCCESS) {
                counters_.connectFailures.add();
                long held = 0;
                if (connectLog.allow(std::time(nullptr), held))
                    logLine("MQTT：连接%s:%d失败(%s)，%ld毫秒后重试\n", settings_.host.c_str(), settings_.port,
                            mosquitto_strerror(rc), static_cast<long>(pause.count()));
                if (!pauseUnlessStopping(pause)) break;
                pause = std::min(pause * 2, kLongestPause);
                continue;
            }
            connected_ = true;
            pause = kFirstPause;
            logLine("MQTT：已连接%s:%d\n", settings_.host.c_str(), settings_.port);
        }

        std::deque<DecisionEvent> batch;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) break;
            batch.swap(queue_);
        }
        int rc = MOSQ_ERR_SUCCESS;
        for (const DecisionEvent& event : batch) {
            if (rc == MOSQ_ERR_SUCCESS) {
                const std::string topic = decisionTopic(settings_.topicPrefix, event.device);
                const std::string payload = decisionJson(event);
                rc = mosquitto_publish(handle.get(), nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                       payload.data(), 0, false);
            }
            (rc == MOSQ_ERR_SUCCESS ? counters_.published : counters_.dropped).add();
        }
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop(handle.get(), 0, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            connected_ = false;
            logLine("MQTT：连接断开(%s)，重新连接\n", mosquitto_strerror(rc));
        }

        if (!connected_) continue;
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait_for(guard, kIdleTurn, [this] { return stopping_ || !queue_.empty(); });
    }
    if (connected_) mosquitto_disconnect(handle.get());
    connected_ = false;
}
