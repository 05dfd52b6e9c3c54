#pragma once
// The asynchronous reports of controllers (envelope kinds 1-10). For now
// every report is logged; a connection check also registers the global id
// it announces.
//
// Threads: handleReport runs on the message workers (or the reactor thread
// without workers); the global-id registry locks itself.

#include "service/lists/global_ids.h"
#include "service/routing/message_router.h"

class AsyncReportHandler : public ReportHandler {
public:
    explicit AsyncReportHandler(GlobalIdRegistry& globalIds) : globalIds_(globalIds) {}

    void handleReport(const EnvelopeView& envelope, const QueuedMessage& message) override;

private:
    GlobalIdRegistry& globalIds_;
};
