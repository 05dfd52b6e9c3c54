// What a viewer reads: the service's health, the controllers in the
// registry and the live decision stream.

#include <chrono>
#include <ctime>

#include "service/maintenance/maintenance_settings.h"
#include "service/observe/iso_local_time.h"
#include "service/rights/waiting_rights_count.h"
#include "service/transport/pending_rights_probe.h"
#include "service/transport/stream_manager.h"
#include "service/web/web_console.h"
#include "utility/db/connection_pool.h"
#include "utility/log/build_version.h"
#include "utility/text/charset.h"

namespace tolvane::web {

using lists::ListStore;
using transport::StreamManager;

namespace {

// ISO 8601 with the local offset; null for 0 (never).
Json::Value isoTime(std::time_t time) {
    // Converts to local time with localtime_r, which keeps no shared buffer, and lets isoLocalTime
    // add the offset.
    if (time == 0) return Json::Value();
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return observe::isoLocalTime(text);
}

// The state of the records' database, its last error and its last write.
Json::Value databaseJson(const DatabaseStatus::Snapshot& status) {
    Json::Value database;
    database["state"] = DatabaseStatus::name(status.state);
    database["last_success"] = isoTime(status.lastSuccess);
    // last_error is always present: it is null when no error was recorded, and otherwise an object
    // with time, message and sqlstate.
    database["last_error"] = Json::Value();
    if (status.lastError) {
        Json::Value& error = database["last_error"];
        error["time"] = isoTime(status.lastError->time);
        error["message"] = gbkToUtf8(status.lastError->message);
        error["sqlstate"] = status.lastError->sqlState;
    }
    return database;
}

}  // namespace

void addStatusRoutes(WebRouter& router, const ConsoleParts& parts, DecisionFeed& feed) {
    // Taken once when the routes are added, so uptime counts from then.
    const auto started = std::chrono::steady_clock::now();
    // parts is copied into the handler while feed is held by reference, so the feed must outlive
    // the router.
    router.add("GET", "/api/v1/health", Access::Viewer, [parts, started, &feed](const WebRequest&) {
        Json::Value body;
        body["version"] = packageVersion();
        body["uptime_seconds"] = static_cast<Json::Int64>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
        body["journal_backlog"] = static_cast<Json::UInt64>(parts.store.recordsAwaitingDatabase());
        // The status is that of the pool entry at the record store's database index.
        body["database"] = databaseJson(ConnectionPool::instance().status(parts.store.databaseIndex()).snapshot());
        body["database"]["rejected_records"] = static_cast<Json::UInt64>(parts.store.rejectedRecords());
        body["database"]["connection_failures"] =
            static_cast<Json::UInt64>(ConnectionPool::instance().openFailures());
        // Each list reports its newest entry count and its last publish time, which is null when
        // it was never published.
        for (ListStore::Kind kind : {ListStore::White, ListStore::Black}) {
            Json::Value& list = body["lists"][kind == ListStore::White ? "white" : "black"];
            list["entries"] = static_cast<Json::UInt64>(parts.lists.newestSize(kind));
            list["published"] = isoTime(parts.lists.lastPublished(kind));
        }
        const ReloadOutcome reload = lastConsoleReload();
        body["lists"]["console_reload"]["time"] = isoTime(reload.time);
        // ok appears only once a reload has happened; before that, console_reload holds only a
        // null time.
        if (reload.time != 0) body["lists"]["console_reload"]["ok"] = reload.ok;
        // The number of readers the decision feed currently reports.
        body["stream_clients"] = static_cast<Json::UInt64>(feed.readers());
        return jsonAnswer(body);
    });

    router.add("GET", "/api/v1/devices", Access::Viewer, [](const WebRequest&) {
        // The time-out is read on every request, so a changed sweep time-out applies to the next
        // listing.
        const int timeout = maintenance::currentSocketSweepSettings().timeoutSeconds;
        // now and lastSeen are both in seconds. With a 120 s time-out, a device last heard 90 s
        // ago is online and one heard 130 s ago is not.
        const std::time_t now = std::time(nullptr);
        Json::Value rows(Json::arrayValue);
        for (const StreamManager::DeviceSeen& seen : StreamManager::instance().devicesSeen()) {
            Json::Value row;
            row["id"] = gbkToUtf8(seen.device);
            row["address"] = seen.address;
            row["transport"] = seen.udp ? "udp" : "tcp";
            row["first_seen"] = isoTime(seen.firstSeen);
            row["last_seen"] = isoTime(seen.lastSeen);
            row["messages"] = static_cast<Json::UInt64>(seen.messages);
            // Without a time-out the sweep keeps every device: all count as online.
            row["online"] = timeout <= 0 || now - seen.lastSeen <= timeout;
            row["rights_job_waiting"] = transport::rightsPendingFor(seen.device);
            // Reads the job files: this thread's work, never the swipe path's.
            row["rights_records_waiting"] = static_cast<Json::UInt64>(rights::countWaitingRightsRecords(seen.device));
            rows.append(row);
        }
        Json::Value body;
        body["devices"] = rows;
        return jsonAnswer(body);
    });

    // The handler only marks the answer as an event stream and gives it no body.
    router.add("GET", "/api/v1/decisions/stream", Access::Viewer, [](const WebRequest&) {
        WebResponse response;
        response.eventStream = true;
        return response;
    });
}

}  // namespace tolvane::web
