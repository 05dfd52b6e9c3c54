/*
 * Ties the decision paths to the metrics and the MQTT stream. start builds the object only when
 * the port or the stream is on. The constructor registers every counter, the publisher and then
 * the gauges before the server starts, because the registry takes no registrations once it is
 * served. The DecisionObserver methods bump counters and hand an event, with its photo name, to
 * the publisher and the listener. stopServing closes the port, then ends the publisher's thread.
 */
#include "service/observe/observability.h"

#include "service/observe/device_series.h"
#include "service/observe/failure_metrics.h"
#include "service/observe/process_metrics.h"
#include "service/store/record_photo.h"
#include "service/transport/stream_manager.h"
#include "utility/db/connection_pool.h"
#include "utility/record/swipe_verdict.h"

namespace tolvane::observe {

using lists::ListStore;
using transport::StreamManager;

namespace {

// Twelve bounds from 0.5 ms to 2.5 s. With the +Inf bucket the histogram has thirteen buckets.
const std::vector<double> kLatencyBounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};

const char* const kSwipesHelp =
    "Decided swipes by decision (pass, refuse: the host's verdict where it decided, the controller's otherwise) "
    "and result (kept, not_kept).";
const char* const kRefusalsHelp = "Refused swipes and uploaded records by reason code.";
const char* const kReportsHelp = "Uploaded records by result (kept, not_kept).";
const char* const kAcksHelp = "Acknowledgements sent to controllers, by what they acknowledge.";

// The photo was decoded before the decision, so the streams can point at it.
// Only identity documents bring one, and their numbers have 15 or 18
// characters: other cards cost the swipe no look into the folder.
DecisionEvent withPhoto(DecisionEvent event) {
    // An 18-character card gets decodedPhotoName; a 16-character one keeps no photo.
    if (event.card.size() == 15 || event.card.size() == 18) event.photo = store::decodedPhotoName(event.card);
    return event;
}

}  // namespace

std::unique_ptr<Observability> Observability::start(const MetricsSettings& metrics, const MqttSettings& mqtt,
                                                    const ObservedParts& parts) {
    // A port of 0 or less with the stream off yields null.
    if (metrics.port <= 0 && !mqtt.enabled()) return nullptr;
    return std::make_unique<Observability>(metrics, mqtt, parts);
}

Observability::Observability(const MetricsSettings& metrics, const MqttSettings& mqtt, const ObservedParts& parts)
    : swipeAcks_(registry_.counter("tolvane_acknowledgements_total", kAcksHelp, {{"kind", "swipe"}})),
      reportAcks_(registry_.counter("tolvane_acknowledgements_total", kAcksHelp, {{"kind", "report"}})),
      ackLatency_(registry_.histogram("tolvane_acknowledgement_latency_seconds",
                                      "From the service receiving a swipe to its acknowledgement leaving.",
                                      kLatencyBounds)),
      streamPublished_(registry_.counter("tolvane_mqtt_messages_published_total",
                                         "Decisions handed to the MQTT broker.")),
      streamDropped_(registry_.counter("tolvane_mqtt_messages_dropped_total",
                                       "Decisions not published: the queue was full or the connection broke.")),
      streamConnectFailures_(registry_.counter("tolvane_mqtt_connect_failures_total",
                                               "Failed connections to the MQTT broker.")) {
    // Registers all four decision and result pairs up front, so swipeDecided can index swipes_
    // without checking.
    for (int passed = 0; passed < 2; ++passed)
        for (int kept = 0; kept < 2; ++kept)
            swipes_[passed][kept] =
                &registry_.counter("tolvane_swipes_total", kSwipesHelp,
                                   {{"decision", passed ? "pass" : "refuse"}, {"result", kept ? "kept" : "not_kept"}});
    for (const std::string& reason : refusalReasonCodes())
        refusals_[reason] = &registry_.counter("tolvane_refusals_total", kRefusalsHelp, {{"reason", reason}});
    for (int kept = 0; kept < 2; ++kept)
        reports_[kept] = &registry_.counter("tolvane_uploaded_records_total", kReportsHelp,
                                            {{"result", kept ? "kept" : "not_kept"}});
    // Created before addGauges, because the MQTT gauges capture this pointer.
    if (mqtt.enabled())
        publisher_ = std::make_unique<MqttPublisher>(
            mqtt, MqttPublisher::Counters{streamPublished_, streamDropped_, streamConnectFailures_});
    addGauges(parts, metrics);
    // Started last, once every registration is done. The lambda renders on the server's thread.
    if (metrics.port > 0) server_ = std::make_unique<MetricsServer>(metrics, [this] { return registry_.render(); });
}

Observability::~Observability() { stopServing(); }

void Observability::stopServing() {
    // The server goes first, so no scrape reads the gauges while the publisher stops.
    server_.reset();
    if (publisher_) publisher_->stop();
}

void Observability::addGauges(const ObservedParts& parts, const MetricsSettings& metrics) {
    MetricsRegistry& r = registry_;
    r.gauge("tolvane_message_queue_depth", "Messages waiting for a message worker.", {},
            [&pool = parts.messages] { return static_cast<double>(pool.queuedItems()); });
    r.counterFrom("tolvane_messages_dropped_total",
                  "Controller messages dropped unanswered: their source's share or the message queue was full.", {},
                  [&pool = parts.messages] { return static_cast<double>(pool.droppedItems()); });
    r.gauge("tolvane_database_queue_depth", "Jobs waiting for a database worker.", {},
            [&pool = parts.database] { return static_cast<double>(pool.queuedItems()); });
    r.gauge("tolvane_records_awaiting_database", "Kept records the database has not confirmed yet.", {},
            [&store = parts.store] { return static_cast<double>(store.recordsAwaitingDatabase()); });
    r.gauge("tolvane_journal_bytes", "Bytes of the records in the record journal on disk (without the room written ahead).", {},
            [&store = parts.store] { return static_cast<double>(store.journalBytes()); });
    r.counterFrom("tolvane_rejected_records_total", "Records the database refused (kept in the reject file).", {},
                  [&store = parts.store] { return static_cast<double>(store.rejectedRecords()); });
    r.counterFrom("tolvane_database_connection_failures_total", "Database connections that could not be opened.",
                  {}, [] { return static_cast<double>(ConnectionPool::instance().openFailures()); });
    r.gauge("tolvane_devices_online",
            "Controllers in the registry: one per announced device id, and one per source that announced none.", {},
            [] { return static_cast<double>(StreamManager::instance().devicesSeen().size()); });
    r.gaugeSeries("tolvane_device_last_seen_timestamp_seconds",
                  "When each controller was last heard from; devices beyond the cap share device=\"_other\".",
                  [cap = metrics.maxDeviceSeries] {
                      std::vector<SeenDevice> devices;
                      for (auto& seen : StreamManager::instance().devicesSeen())
                          devices.push_back({std::move(seen.device), seen.lastSeen});
                      return lastSeenSeries(std::move(devices), static_cast<std::size_t>(cap));
                  });
    // Registers one entries gauge and one reload gauge per list, told apart by the list label.
    for (ListStore::Kind kind : {ListStore::White, ListStore::Black}) {
        const char* name = kind == ListStore::White ? "white" : "black";
        r.gauge("tolvane_list_entries", "Entries of the newest list.", {{"list", name}},
                [&lists = parts.lists, kind] { return static_cast<double>(lists.newestSize(kind)); });
        r.gauge("tolvane_list_last_reload_timestamp_seconds", "When a reload last published the list (0: never).",
                {{"list", name}},
                [&lists = parts.lists, kind] { return static_cast<double>(lists.lastPublished(kind)); });
    }
    addProcessMetrics(r);
    addFailureMetrics(r, parts.store, parts.lists);
    // Captured as a raw pointer; it is null while the stream is off, and both gauges then report
    // 0.
    MqttPublisher* publisher = publisher_.get();
    r.gauge("tolvane_mqtt_connected", "1 while the decision stream is connected to its broker.", {},
            [publisher] { return publisher && publisher->connected() ? 1.0 : 0.0; });
    r.gauge("tolvane_mqtt_queue_depth", "Decisions waiting for the MQTT broker.", {},
            [publisher] { return publisher ? static_cast<double>(publisher->queued()) : 0.0; });
}

void Observability::countRefusal(const SwipeVerdict& verdict) {
    // Passed verdicts count nothing. A reason code without a registered counter is skipped, and
    // the transparent comparator lets it be looked up without building a string.
    if (verdict.passed) return;
    const auto counter = refusals_.find(std::string_view(verdict.reasonCode));
    if (counter != refusals_.end()) counter->second->add();
}

void Observability::offer(const DecisionEvent& event) {
    // A full publisher queue drops the event there without affecting the listener.
    if (publisher_) publisher_->offer(event);
    if (DecisionListener* listener = listener_.load()) listener->offer(event);
}

void Observability::swipeDecided(const SwipeRecord& record, bool kept) {
    // Read once: the counters and both streams report the same verdict.
    const SwipeVerdict verdict = effectiveVerdict(record);
    // Booleans index the array as 0 or 1; a refused swipe that was kept bumps swipes_[0][1].
    swipes_[verdict.passed][kept]->add();
    countRefusal(verdict);
    // The event is built only when someone will take it.
    if (publisher_ || listener_.load()) offer(withPhoto(swipeEvent(record, kept, verdict)));
}

void Observability::reportReceived(const SwipeRecord& record, bool kept) {
    const SwipeVerdict verdict = effectiveVerdict(record);
    reports_[kept]->add();
    countRefusal(verdict);
    // Only kept records are counted as acknowledged reports.
    if (kept) reportAcks_.add();
    if (publisher_ || listener_.load()) offer(withPhoto(reportEvent(record, kept, verdict)));
}

void Observability::swipeAcknowledged(Clock::time_point receivedAt) {
    swipeAcks_.add();
    // The latency is in seconds. A 3 ms acknowledgement (0.003) lands in the 0.005 bucket and
    // every higher one.
    ackLatency_.observe(std::chrono::duration<double>(Clock::now() - receivedAt).count());
}

}  // namespace tolvane::observe
