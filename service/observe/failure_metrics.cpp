/*
 * Registers the failure counters on a metrics registry as callbacks that are read at each scrape.
 * Nothing is stored at registration. Each lambda reads an atomic from the record store, the list
 * store or the process-wide failure counts when collected. Entries that share a metric name differ
 * only in their labels, and collection merges them into one family.
 */
#include "service/observe/failure_metrics.h"

#include "service/observe/failure_counts.h"

namespace tolvane::observe {

using lists::ListStore;
using store::RecordStore;

namespace {

// These help texts are shared by every labelled entry of one name, and the family takes its help
// from the first entry registered.
const char* const kWritesHelp =
    "Database writes (one transaction of records each) by result (ok, failed); a failed one is tried again.";
const char* const kUploadsHelp =
    "Uploads that got no answer, an error or a refusal, by kind (app2 record upload, updown exchange, "
    "web_report of save-type 2).";
const char* const kBadMessagesHelp =
    "Messages thrown away: invalid swipes, short_card numbers, unknown_report kinds, unparseable bytes.";

struct UploadLabel {
    UploadKind kind;
    const char* label;
};
// Each upload kind is paired with its label here; only kinds listed in this table produce a
// series.
const UploadLabel kUploadLabels[] = {
    {UploadKind::App2, "app2"}, {UploadKind::Updown, "updown"}, {UploadKind::WebReport, "web_report"}};

struct BadMessageLabel {
    BadMessageKind kind;
    const char* label;
};
const BadMessageLabel kBadMessageLabels[] = {{BadMessageKind::Invalid, "invalid"},
                                             {BadMessageKind::ShortCard, "short_card"},
                                             {BadMessageKind::UnknownReport, "unknown_report"},
                                             {BadMessageKind::Unparseable, "unparseable"}};

}  // namespace

void addFailureMetrics(MetricsRegistry& r, const RecordStore& store, const ListStore& lists) {
    // There is one entry per result: true gives result="ok" and false gives "failed", each reading
    // its own count from the store's write tally.
    for (const bool done : {true, false})
        r.counterFrom("tolvane_database_writes_total", kWritesHelp, {{"result", done ? "ok" : "failed"}},
                      [&store, done] { return static_cast<double>(store.databaseWrites().writes(done)); });
    // Dividing this counter by the writes counters gives the mean latency; for example, 12 seconds
    // over 400 writes is 30 ms per write.
    r.counterFrom("tolvane_database_write_seconds_total",
                  "Seconds spent in database writes, ok and failed: over the writes, the mean latency.", {},
                  [&store] { return store.databaseWrites().seconds(); });
    for (ListStore::Kind kind : {ListStore::White, ListStore::Black})
        r.counterFrom("tolvane_list_reload_failures_total",
                      "List reloads that kept the previous list because a source (file, download, query) failed.",
                      {{"list", kind == ListStore::White ? "white" : "black"}},
                      [&lists, kind] { return static_cast<double>(lists.failedReloads(kind)); });
    r.counterFrom("tolvane_online_check_failures_total",
                  "Online verifications, identity posts and serial lookups that got no answer or an error.", {},
                  [] { return static_cast<double>(failureCounts().onlineCheckFailures()); });
    for (const UploadLabel& upload : kUploadLabels)
        r.counterFrom("tolvane_upload_failures_total", kUploadsHelp, {{"kind", upload.label}},
                      [kind = upload.kind] { return static_cast<double>(failureCounts().uploadFailures(kind)); });
    for (const BadMessageLabel& bad : kBadMessageLabels)
        r.counterFrom("tolvane_bad_messages_total", kBadMessagesHelp, {{"kind", bad.label}},
                      [kind = bad.kind] { return static_cast<double>(failureCounts().badMessages(kind)); });
}

}  // namespace tolvane::observe
