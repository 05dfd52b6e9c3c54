#pragma once
// What the swipe and report paths tell the outside about each decision: the
// seam between them and the metrics and the live decision stream. Calls
// must stay cheap and never wait: implementations count with atomics and
// hand copies to queues of their own.

#include <chrono>
#include <string>

#include "utility/record/swipe_record.h"
#include "utility/record/swipe_verdict.h"

namespace tolvane::observe {

// One decided swipe or uploaded record, as the stream publishes it. Texts are
// GBK, as inside the service.
struct DecisionEvent {
    enum class Kind { Swipe, Report };
    Kind kind = Kind::Swipe;
    std::string device;
    std::string card;
    std::string person;
    int direction = 0;     // 1 in, 2 out, 0 unknown
    bool passed = false;   // the effective verdict (effectiveVerdict)
    bool kept = false;     // the record was kept (and so acknowledged)
    std::string reason;    // the decision's result text, a report's controller result
    std::string reasonCode;  // the verdict's English token: "ok", "not_in_list", ...
    std::string time;      // when the controller saw it, else when it arrived
    std::string photo;     // the name the console serves the card's decoded photo under, empty without one
};

// `verdict` is the record's effectiveVerdict, read once by the caller.
DecisionEvent swipeEvent(const SwipeRecord& record, bool kept, const SwipeVerdict& verdict);
DecisionEvent reportEvent(const SwipeRecord& record, bool kept, const SwipeVerdict& verdict);

// "in", "out", "unknown".
const char* directionName(int direction);

// Threads: the message workers (several at once) call swipeDecided and
// reportReceived; acknowledged comes from a message worker or the journal's
// sync thread. Implementations are thread-safe and do not block.
class DecisionObserver {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~DecisionObserver() = default;
    // Runs only when an observer is set, so the event is built only then.
    // The verdict is read from the record (effectiveVerdict), as every view reads it.
    virtual void swipeDecided(const SwipeRecord& record, bool kept) = 0;
    virtual void reportReceived(const SwipeRecord& record, bool kept) = 0;
    // A swipe's acknowledgement left; `receivedAt` is when the service received the swipe.
    virtual void swipeAcknowledged(Clock::time_point receivedAt) = 0;
};

}  // namespace tolvane::observe
