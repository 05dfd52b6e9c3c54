#pragma once
// The live decision stream: decided swipes and uploaded records to an MQTT
// broker, one topic per device. The swipe path only queues; a thread of its
// own connects, publishes (QoS 0) and reconnects with a growing pause, so a
// broker that is down or slow never holds up a swipe. While the queue is
// full, new decisions are dropped and counted. Connections open without
// blocking (only resolving a host name may wait), and one the broker does
// not accept within the connect time-out is given up. The retained
// availability topic says "online" while connected; a clean stop publishes
// "offline" (waiting for the broker a short while at most) and the last
// will says it when the link is lost otherwise.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "service/observe/decision_observer.h"
#include "service/observe/metrics_registry.h"
#include "service/observe/observe_settings.h"

// Threads: the message workers offer (several at once); the publisher's own
// thread takes the queue, turns events into messages and runs the mosquitto
// handle, which it alone creates, uses and destroys, and the broker's
// answers (connectAnswer_, lastPublished_); main constructs and destroys
// (stop joins the thread). lock_ guards queue_ and stopping_; the
// connection state and the counters are atomics. Events are copied in and
// belong to the queue, then to the thread.
struct mosquitto;

namespace tolvane::observe {

class MqttPublisher {
public:
    struct Counters {
        Counter& published;
        Counter& dropped;
        Counter& connectFailures;
    };
    // `connectTimeout`: how long the broker may take to accept a connection.
    MqttPublisher(MqttSettings settings, Counters counters,
                  std::chrono::milliseconds connectTimeout = std::chrono::seconds(10));
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Never waits for the broker: false when the queue was full and the
    // event was dropped.
    bool offer(DecisionEvent event);

    // True once the broker has accepted the connection, until it drops.
    bool connected() const { return connected_.load(); }
    std::size_t queued();
    // Ends the thread after marking the service offline; events still queued are not sent.
    void stop();

private:
    void run();
    // Publishes what is queued; false when the connection failed meanwhile.
    bool publishQueued(mosquitto* handle);
    // Waits up to `pause` or until stop; false once stopping.
    bool pauseUnlessStopping(std::chrono::milliseconds pause);
    // Credentials, TLS and the last will; false (logged) when they are unusable.
    bool setUpHandle(mosquitto* handle);
    // Publishes the retained "offline" and waits a while for the broker to take it.
    void sayOffline(mosquitto* handle);
    // The broker's answers, on the publisher's thread inside mosquitto_loop.
    static void onConnect(mosquitto* handle, void* self, int result);
    static void onDisconnect(mosquitto* handle, void* self, int result);
    static void onPublish(mosquitto* handle, void* self, int messageId);

    const MqttSettings settings_;
    const std::string availabilityTopic_;  // UTF-8
    Counters counters_;
    const std::chrono::milliseconds connectTimeout_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<DecisionEvent> queue_;
    bool stopping_ = false;
    std::atomic<bool> connected_{false};
    int connectAnswer_ = -1;  // the last CONNACK's return code, -1 after it was looked at
    int lastPublished_ = 0;   // the id of the last message the broker took
    std::thread thread_;
};

}  // namespace tolvane::observe
