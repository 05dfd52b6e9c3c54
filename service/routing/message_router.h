#pragma once
// Where a controller message goes once it is taken off a receive buffer: an
// envelope of a report kind (1-10) to the asynchronous report handling,
// everything else to the synchronous swipe handling. New kinds of traffic
// plug in here.
//
// Threads: handleMessage runs on the message workers, on the reactor thread
// when no workers are configured, and on the maintenance thread for the test
// input. The router holds no state of its own; the handlers it was built
// with say what they guard.

#include "service/protocol/envelope.h"
#include "service/transport/queued_message.h"

namespace tolvane::routing {

// Reports of stored records, events and requests (envelope kinds 1-10).
class ReportHandler {
public:
    virtual ~ReportHandler() = default;
    virtual void handleReport(const protocol::EnvelopeView& envelope, const transport::QueuedMessage& message) = 0;
};

// A synchronous swipe: parsed, decided, answered and stored.
class SwipeMessageHandler {
public:
    virtual ~SwipeMessageHandler() = default;
    virtual void handleSwipe(const transport::QueuedMessage& message) = 0;
};

// The line that ends the log of every handled message.
void logMessageClosingLine();

class MessageRouter : public transport::MessageHandler {
public:
    // Both handlers outlive the router.
    MessageRouter(ReportHandler& reports, SwipeMessageHandler& swipes) : reports_(reports), swipes_(swipes) {}

    void handleMessage(const transport::QueuedMessage& message) override;

private:
    ReportHandler& reports_;
    SwipeMessageHandler& swipes_;
};

}  // namespace tolvane::routing
