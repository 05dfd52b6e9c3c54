#pragma once
// The service seen from outside: counters of what the swipe and report
// paths decide, gauges of queues, records, devices and lists, served on the
// metrics port, and the live decision stream to an MQTT broker. Exists only
// while one of them is switched on, so a service without them pays nothing.

#include <atomic>
#include <map>
#include <memory>

#include "service/lists/list_store.h"
#include "service/observe/decision_listener.h"
#include "service/observe/decision_observer.h"
#include "service/observe/metrics_registry.h"
#include "service/observe/metrics_server.h"
#include "service/observe/mqtt_publisher.h"
#include "service/observe/observe_settings.h"
#include "service/store/record_store.h"
#include "service/workers/worker_pool.h"

namespace tolvane::observe {

// What the gauges read; each part outlives the serving (until stopServing).
struct ObservedParts {
    workers::WorkerPoolBase& messages;
    workers::WorkerPoolBase& database;
    store::RecordStore& store;
    lists::ListStore& lists;
};

// Threads: main (the thread that runs BizHandler::run) creates it, then
// stops the serving and destroys it; the message workers and the journal's
// sync thread call the DecisionObserver methods, which bump atomic counters
// and offer to the publisher's queue; the metrics server's thread reads the
// registry and the gauges. No lock of its own: the registry is fixed before
// the server starts. It owns the registry, the server and the publisher;
// the observed parts belong to the coordinator. After stopServing the
// observer methods still work (they count, and the stream queue fills up
// and drops), so late acknowledgements from the journal are harmless.
class Observability : public DecisionObserver {
public:
    // Null when the metrics port and the stream are both off.
    static std::unique_ptr<Observability> start(const MetricsSettings& metrics, const MqttSettings& mqtt,
                                                const ObservedParts& parts);
    Observability(const MetricsSettings& metrics, const MqttSettings& mqtt, const ObservedParts& parts);
    ~Observability() override;

    // Closes the metrics port and ends the publisher's thread.
    void stopServing();

    void swipeDecided(const SwipeRecord& record, bool kept) override;
    void reportReceived(const SwipeRecord& record, bool kept) override;
    void swipeAcknowledged(Clock::time_point receivedAt) override;

    const MetricsRegistry& registry() const { return registry_; }

    // A second consumer of each event (the web console's feed); set by main
    // before the handlers run, cleared before the listener goes.
    void setListener(DecisionListener* listener) { listener_.store(listener); }

private:
    void addGauges(const ObservedParts& parts, const MetricsSettings& metrics);

    MetricsRegistry registry_;
    Counter* swipes_[2][2];  // [passed][kept]
    Counter* reports_[2];    // [kept]
    // By reason code, swipes and uploaded records alike; filled before any
    // thread reads it and never changed afterwards.
    std::map<std::string, Counter*, std::less<>> refusals_;
    void countRefusal(const SwipeVerdict& verdict);
    // To the MQTT publisher and the console's feed, whichever are there.
    void offer(const DecisionEvent& event);
    Counter& swipeAcks_;
    Counter& reportAcks_;
    Histogram& ackLatency_;
    Counter& streamPublished_;
    Counter& streamDropped_;
    Counter& streamConnectFailures_;
    std::unique_ptr<MqttPublisher> publisher_;  // null while the stream is off
    std::unique_ptr<MetricsServer> server_;     // null while the port is off
    std::atomic<DecisionListener*> listener_{nullptr};
};

}  // namespace tolvane::observe
