#pragma once
// The asynchronous reports of controllers (envelope kinds 1-10): uploaded
// records and logs are acknowledged so the controller may forget them, and
// kept when configured; connection checks are answered and register their
// global id; boards without an id get one; rights requests and results go to
// the rights synchronisation; clocks that look unset are set.
//
// Threads: handleReport runs on the message workers (several at once), on
// the reactor thread without workers, and on the maintenance thread for the
// test input. Settings are fixed at construction. boardIdLock_ serialises
// board-id allocation (read, count on, write back, send), so two boards
// asking at once never get the same id; nothing else is kept between
// reports. The global ids, the rights and the record store lock themselves
// and belong to the coordinator, which keeps them alive longer than the
// handler.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/lists/global_ids.h"
#include "service/lists/list_person_lookup.h"
#include "service/observe/decision_observer.h"
#include "service/reports/report_settings.h"
#include "service/reports/rights_requests.h"
#include "service/routing/message_router.h"
#include "service/store/record_store.h"
#include "service/transport/device_sender.h"

namespace tolvane::reports {

class AsyncReportHandler : public routing::ReportHandler {
public:
    using Speaker = std::function<void(const std::string& gbkText)>;

    // A null store keeps nothing; `configPath` holds the keys read at every
    // use and the board-id count.
    AsyncReportHandler(ReportSettings settings, lists::ListStore& lists, lists::GlobalIdRegistry& globalIds, RightsRequests& rights,
                       store::RecordStore* store, Speaker speaker, std::string configPath = kConfigFile);

    void handleReport(const protocol::EnvelopeView& envelope, const transport::QueuedMessage& message) override;

    // Told of every uploaded record (kept: acknowledged); set before messages arrive.
    void setObserver(observe::DecisionObserver* observer) { observer_ = observer; }

private:
    void handleUploadedRecord(const protocol::EnvelopeView& envelope, const transport::QueuedMessage& message, const transport::ReplyTarget& target);
    // The copies of an uploaded record to keep: the configured one, stamped
    // with its arrival, and for application 2 a card record once more (the
    // same text when both are kept).
    std::vector<SwipeRecord> uploadedRecordCopies(SwipeRecord record, std::uint8_t kind) const;
    void allocateBoardId(const transport::QueuedMessage& message);
    void saveUnknownReport(const transport::QueuedMessage& message) const;

    const ReportSettings settings_;
    lists::ListPersonLookup personLookup_;
    lists::GlobalIdRegistry& globalIds_;
    RightsRequests& rights_;
    store::RecordStore* store_;
    Speaker speaker_;
    const std::string configPath_;
    std::mutex boardIdLock_;
    observe::DecisionObserver* observer_ = nullptr;
};

}  // namespace tolvane::reports
