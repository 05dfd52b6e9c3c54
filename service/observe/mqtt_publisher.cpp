/*
 * Decisions go to an MQTT broker from a thread of their own. offer queues under lock_, and run
 * drains the queue with publishQueued. run also drives the mosquitto handle with mosquitto_loop
 * and reconnects through backOff. The static callbacks reach the object through the user pointer
 * given to mosquitto_new, and they run only inside mosquitto_loop on that thread. stop sets
 * stopping_, wakes every wait, and joins, after which run publishes the retained "offline" if
 * "online" had been announced.
 */
#include "service/observe/mqtt_publisher.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <mosquitto.h>

#include "service/observe/decision_message.h"
#include "utility/log/log_throttle.h"
#include "utility/log/run_log.h"
#include "utility/text/charset.h"

namespace tolvane::observe {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Failed connection attempts wait 1 s, 2 s, 4 s, 8 s, 16 s, then 30 s for every later attempt,
// until a connection is accepted and the pause resets.
constexpr milliseconds kFirstPause{1000};
constexpr milliseconds kLongestPause{30000};
// How long the thread sleeps when nothing is to be sent; keep-alives are answered in between.
constexpr milliseconds kIdleTurn{100};
// How long a clean stop waits for the broker to take the "offline" mark;
// without it the broker still sends the last will once the link is gone.
constexpr milliseconds kGoodbyeWait{2000};
// The two payloads of the retained availability topic; "offline" also serves as the last will.
const char* const kOnline = "online";
const char* const kOffline = "offline";
// CONNACK return codes (MQTT 3.1.1) for a refused user name or password.
constexpr int kBadUserNameOrPassword = 4;
// backOff compares connectAnswer_ with these codes to log a refused login once per stretch of
// failures.
constexpr int kNotAuthorised = 5;

void initLibraryOnce() {
    // The function-local static runs mosquitto_lib_init only once, however many publishers are
    // built, and C++ makes its initialisation thread-safe.
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
}

struct DestroyHandle {
    void operator()(mosquitto* handle) const { mosquitto_destroy(handle); }
};

// An encrypted key file fails to load instead of OpenSSL asking on the console.
int noKeyPassphrase(char*, int, int, void*) { return 0; }

// Empty settings are passed as null, so the library treats them as not given.
const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Published with QoS 1 and retained, so a subscriber that arrives later still gets the last state.
bool publishAvailability(mosquitto* handle, const std::string& topic, const char* state, int* messageId = nullptr) {
    return mosquitto_publish(handle, messageId, topic.c_str(), static_cast<int>(std::strlen(state)), state, 1, true) ==
           MOSQ_ERR_SUCCESS;
}

}  // namespace

MqttPublisher::MqttPublisher(MqttSettings settings, Counters counters, milliseconds connectTimeout)
    : settings_(std::move(settings)),
      availabilityTopic_(settings_.availabilityTopic.empty() ? decisionTopic(settings_.topicPrefix, "availability")
                                                             : gbkToUtf8(settings_.availabilityTopic)),
      counters_(counters),
      connectTimeout_(connectTimeout) {
    initLibraryOnce();
    // The thread starts only after every member it reads is initialised; thread_ is declared last.
    thread_ = std::thread(&MqttPublisher::run, this);
}

MqttPublisher::~MqttPublisher() { stop(); }

void MqttPublisher::stop() {
    {
        // stopping_ is set under lock_ so the predicates of both waits see it; notify_all wakes
        // whichever one run is in.
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A second call, such as the destructor after an explicit stop, finds the thread no longer
    // joinable and returns.
    if (thread_.joinable()) thread_.join();
}

bool MqttPublisher::offer(DecisionEvent event) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // With queueSize 3 the fourth waiting event is dropped and counted. With 0, every event is
        // dropped.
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

// The connection counts as accepted only for return code 0. The code is kept for backOff to
// inspect.
void MqttPublisher::onConnect(mosquitto*, void* self, int result) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    publisher->connectAnswer_ = result;
    publisher->connected_ = result == 0;
}

void MqttPublisher::onPublish(mosquitto*, void* self, int messageId) {
    static_cast<MqttPublisher*>(self)->lastPublished_ = messageId;
}

// All of this must be set before the first connect, and the will in particular must be.
bool MqttPublisher::setUpHandle(mosquitto* handle) {
    mosquitto_connect_callback_set(handle, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(handle, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(handle, &MqttPublisher::onPublish);
    if (!settings_.username.empty())
        mosquitto_username_pw_set(handle, settings_.username.c_str(), orNull(settings_.password));
    // Any one of the three files switches TLS on. No CA directory is given.
    if (!settings_.tlsCaFile.empty() || !settings_.tlsCertFile.empty() || !settings_.tlsKeyFile.empty()) {
        const int rc = mosquitto_tls_set(handle, orNull(settings_.tlsCaFile), nullptr, orNull(settings_.tlsCertFile),
                                         orNull(settings_.tlsKeyFile), &noKeyPassphrase);
        if (rc != MOSQ_ERR_SUCCESS) {
            logLine("ERROR：MQTT的TLS设置无效（tls-ca-file=%s tls-cert-file=%s tls-key-file=%s）：%s，决定消息不发布\n",
                    settings_.tlsCaFile.c_str(), settings_.tlsCertFile.c_str(), settings_.tlsKeyFile.c_str(),
                    mosquitto_strerror(rc));
            return false;
        }
    }
    // Set before the first connection: the broker marks the service offline when the link is lost.
    const int rc = mosquitto_will_set(handle, availabilityTopic_.c_str(), static_cast<int>(std::strlen(kOffline)),
                                      kOffline, 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        logLine("ERROR：MQTT的可用性主题%s无效：%s，决定消息不发布\n", availabilityTopic_.c_str(), mosquitto_strerror(rc));
        return false;
    }
    return true;
}

void MqttPublisher::sayOffline(mosquitto* handle) {
    int messageId = 0;
    if (!publishAvailability(handle, availabilityTopic_, kOffline, &messageId)) return;
    // Polls the network in 100 ms turns until onPublish reports this message id, or for 2 s at
    // most. It gives up at once on a loop error.
    const auto end = Clock::now() + kGoodbyeWait;
    while (lastPublished_ != messageId && Clock::now() < end)
        if (mosquitto_loop(handle, 100, 1) != MOSQ_ERR_SUCCESS) return;
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int) { static_cast<MqttPublisher*>(self)->connected_ = false; }

bool MqttPublisher::publishQueued(mosquitto* handle) {
    std::deque<DecisionEvent> batch;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Swapping takes the whole queue in one step, so offer is never held up while messages are
        // sent.
        batch.swap(queue_);
    }
    int rc = MOSQ_ERR_SUCCESS;
    for (const DecisionEvent& event : batch) {
        if (rc == MOSQ_ERR_SUCCESS) {
            const std::string topic = decisionTopic(settings_.topicPrefix, event.device);
            const std::string payload = decisionJson(event);
            // After the first failed publish, the rest of the batch is counted as dropped and not
            // retried. For example, with five events and the third failing, two are published and
            // three dropped.
            rc = mosquitto_publish(handle, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                                   false);
        }
        (rc == MOSQ_ERR_SUCCESS ? counters_.published : counters_.dropped).add();
    }
    return rc == MOSQ_ERR_SUCCESS;
}

// The connection's state machine (linked, announced, the back-off) lives in
// locals this thread alone touches; one loop keeps them out of the members
// the other threads see.
void MqttPublisher::run() {
    // this becomes the callbacks' user pointer. The handle is destroyed when the thread leaves
    // run, on every path.
    std::unique_ptr<mosquitto, DestroyHandle> owned(mosquitto_new(orNull(settings_.clientId), true, this));
    mosquitto* handle = owned.get();
    if (!handle) {
        logLine("ERROR：MQTT客户端创建失败，决定消息不发布\n");
        return;
    }
    // If setup fails the thread ends, and offered events pile up until the queue is full and then
    // are dropped.
    if (!setUpHandle(handle)) return;
    LogThrottle failureLog(60);
    LogThrottle dropLog(10);
    std::uint64_t droppedLogged = 0;
    milliseconds pause = kFirstPause;
    bool attempted = false;
    bool linked = false;     // a connection is open or being opened
    bool announced = false;  // its acceptance was logged
    bool refusalLogged = false;  // the broker's refusal of the user was logged since the last connection
    Clock::time_point linkStarted;
    // A failed attempt or a lost connection: counted, logged now and then, and a growing pause.
    auto backOff = [&](const char* why) {
        // Returns false once stop was requested. A connection that had been accepted is retried at
        // once and is not counted as a failure. A failed attempt is counted and waits the current
        // pause, which then doubles.
        if (linked) mosquitto_disconnect(handle);
        if ((connectAnswer_ == kBadUserNameOrPassword || connectAnswer_ == kNotAuthorised) && !refusalLogged) {
            refusalLogged = true;
            logLine("ERROR：MQTT代理%s:%d拒绝了用户名或密码（用户名=%s），请检查username和password或password-file\n",
                    settings_.host.c_str(), settings_.port, settings_.username.c_str());
        }
        // Reset so the same refusal is not looked at again after later failures.
        connectAnswer_ = -1;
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
        // Logs only when the dropped count has changed since the last log, and no more often than
        // the throttle allows.
        if (dropped != droppedLogged && dropLog.allow(std::time(nullptr), held)) {
            logLine("MQTT：队列已满或连接断开，共丢弃%llu条决定消息\n", static_cast<unsigned long long>(dropped));
            droppedLogged = dropped;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) break;
        }
        if (!linked) {
            // The first attempt passes host, port and keep-alive; later ones reuse them through
            // reconnect.
            const int rc = attempted ? mosquitto_reconnect_async(handle)
                                     : mosquitto_connect_async(handle, settings_.host.c_str(), settings_.port,
                                                               settings_.keepAliveSeconds);
            attempted = true;
            linkStarted = Clock::now();
            // linked means the non-blocking connect was started, not that the broker accepted it.
            linked = rc == MOSQ_ERR_SUCCESS;
            if (!linked && !backOff(mosquitto_strerror(rc))) break;
            if (!linked) continue;
        }
        // Runs on the first turn after the broker's acceptance: the back-off resets and the
        // retained "online" is published.
        if (connected_ && !announced) {
            announced = true;
            refusalLogged = false;
            pause = kFirstPause;
            logLine("MQTT：已连接%s:%d\n", settings_.host.c_str(), settings_.port);
            if (!publishAvailability(handle, availabilityTopic_, kOnline)) {
                if (!backOff("发布可用性失败")) break;
                continue;
            }
        }
        // Measured from linkStarted; a broker that never answers is given up after
        // connectTimeout_.
        if (!connected_ && Clock::now() - linkStarted > connectTimeout_) {
            if (!backOff("未应答连接")) break;
            continue;
        }
        // A failed publish is handled like a lost connection. The loop call with no timeout then
        // does the pending network work and runs the callbacks.
        int rc = connected_ && !publishQueued(handle) ? MOSQ_ERR_CONN_LOST : MOSQ_ERR_SUCCESS;
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop(handle, 0, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            if (!backOff(mosquitto_strerror(rc))) break;
            continue;
        }
        std::unique_lock<std::mutex> guard(lock_);
        // Sleeps up to 100 ms. offer or stop wakes it sooner, but queued events wake it only while
        // connected, since they cannot be sent otherwise.
        wake_.wait_for(guard, kIdleTurn, [this] { return stopping_ || (connected_ && !queue_.empty()); });
    }
    // "offline" goes out only if "online" was announced on this connection.
    if (announced) sayOffline(handle);
    if (linked) mosquitto_disconnect(handle);
    connected_ = false;
}

}  // namespace tolvane::observe
