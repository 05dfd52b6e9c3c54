#include "service/routing/message_router.h"

#include "utility/log/run_log.h"

namespace tolvane::routing {

using protocol::kEnvelopeHeaderSize;
using protocol::parseEnvelope;
using transport::QueuedMessage;

void logMessageClosingLine() { logLine("-----------------------------------------------------------\n\n"); }

void MessageRouter::handleMessage(const QueuedMessage& message) {
    auto envelope = parseEnvelope(message.data);
    // Only a message that is exactly one envelope is a report; anything with
    // bytes around it is read as a swipe.
    if (envelope && message.data.size() == envelope->body.size() + kEnvelopeHeaderSize) {
        reports_.handleReport(*envelope, message);
        return;
    }
    swipes_.handleSwipe(message);
}

}  // namespace tolvane::routing
