#include "service/observe/mqtt_publisher.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <mosquitto.h>

#include "service/observe/decision_message.h"
#include "utility/log/log_throttle.h"
#include "utility/log/run_log.h"

namespace tolvane::observe {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kFirstPause{1000};
constexpr milliseconds kLongestPause{30000};
// How long the thread sleeps when nothing is to be sent; keep-alives are answered in between.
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

MqttPublisher::MqttPublisher(MqttSettings settings, Counters counters, milliseconds connectTimeout)
    : settings_(std::move(settings)), counters_(counters), connectTimeout_(connectTimeout) {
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

void MqttPublisher::onConnect(mosquitto*, void* self, int result) {
    static_cast<MqttPublisher*>(self)->connected_ = result == 0;
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int) { static_cast<MqttPublisher*>(self)->connected_ = false; }

bool MqttPublisher::publishQueued(mosquitto* handle) {
    std::deque<DecisionEvent> batch;
    {
        std::lock_guard<std::mutex> guard(lock_);
        batch.swap(queue_);
    }
    int rc = MOSQ_ERR_SUCCESS;
    for (const DecisionEvent& event : batch) {
        if (rc == MOSQ_ERR_SUCCESS) {
            const std::string topic = decisionTopic(settings_.topicPrefix, event.device);
            const std::string payload = decisionJson(event);
            rc = mosquitto_publish(handle, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                                   false);
        }
        (rc == MOSQ_ERR_SUCCESS ? counters_.published : counters_.dropped).add();
    }
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttPublisher::run() {
    std::unique_ptr<mosquitto, DestroyHandle> owned(mosquitto_new(nullptr, true, this));
    mosquitto* handle = owned.get();
    if (!handle) {
        logLine("ERROR：MQTT客户端创建失败，决定消息不发布\n");
        return;
    }
    mosquitto_connect_callback_set(handle, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(handle, &MqttPublisher::onDisconnect);
    if (!settings_.username.empty())
        mosquitto_username_pw_set(handle, settings_.username.c_str(),
                                  settings_.password.empty() ? nullptr : settings_.password.c_str());
    LogThrottle failureLog(60);
    LogThrottle dropLog(10);
    std::uint64_t droppedLogged = 0;
    milliseconds pause = kFirstPause;
    bool attempted = false;
    bool linked = false;     // a connection is open or being opened
    bool announced = false;  // its acceptance was logged
    Clock::time_point linkStarted;
    // A failed attempt or a lost connection: counted, logged now and then, and a growing pause.
    auto backOff = [&](const char* why) {
        if (linked) mosquitto_disconnect(handle);
        const bool wasConnected = announced;
        linked = announced = false;
        connected_ = false;
        long held = 0;
        if (failureLog.allow(std::time(nullptr), held))
            logLine("MQTT：%s:%d %s，重新连接\n", settings_.host.c_str(), settings_.port, why);
        if (wasConnected) return pauseUnlessStopping(milliseconds(0));
        counters_.connectFailures.add();
        const bool going = pauseUnlessStopping(pause);
        pause = std::min(pause * 2, kLongestPause);
        return going;
    };
    for (;;) {
        const std::uint64_t dropped = counters_.dropped.value();
        long held = 0;
        if (dropped != droppedLogged && dropLog.allow(std::time(nullptr), held)) {
            logLine("MQTT：队列已满或连接断开，共丢弃%llu条决定消息\n", static_cast<unsigned long long>(dropped));
            droppedLogged = dropped;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) break;
        }
        if (!linked) {
            const int rc = attempted ? mosquitto_reconnect_async(handle)
                                     : mosquitto_connect_async(handle, settings_.host.c_str(), settings_.port,
                                                               kKeepAliveSeconds);
            attempted = true;
            linkStarted = Clock::now();
            linked = rc == MOSQ_ERR_SUCCESS;
            if (!linked && !backOff(mosquitto_strerror(rc))) break;
            if (!linked) continue;
        }
        if (connected_ && !announced) {
            announced = true;
            pause = kFirstPause;
            logLine("MQTT：已连接%s:%d\n", settings_.host.c_str(), settings_.port);
        }
        if (!connected_ && Clock::now() - linkStarted > connectTimeout_) {
            if (!backOff("未应答连接")) break;
            continue;
        }
        int rc = connected_ && !publishQueued(handle) ? MOSQ_ERR_CONN_LOST : MOSQ_ERR_SUCCESS;
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop(handle, 0, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            if (!backOff(mosquitto_strerror(rc))) break;
            continue;
        }
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait_for(guard, kIdleTurn, [this] { return stopping_ || (connected_ && !queue_.empty()); });
    }
    if (linked) mosquitto_disconnect(handle);
    connected_ = false;
}

}  // namespace tolvane::observe
