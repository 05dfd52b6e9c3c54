/*
 * Builds the DecisionEvent that observers publish from a record and its verdict. Swipes and
 * reports share one builder and differ only in their kind and their reason text.
 */
#include "service/observe/decision_observer.h"

namespace tolvane::observe {

namespace {

DecisionEvent eventOf(const SwipeRecord& record, DecisionEvent::Kind kind, bool kept, const std::string& reason,
                      const SwipeVerdict& verdict) {
    // The photo field is not set here and stays empty.
    DecisionEvent event;
    event.kind = kind;
    event.device = record.report.deviceId;
    event.card = record.cardNo;
    event.person = record.name;
    event.direction = directionOf(record, "进", "出");
    event.passed = verdict.passed;
    event.kept = kept;
    event.reason = reason;
    event.reasonCode = verdict.reasonCode;
    // The controller's log time is preferred, and an empty one falls back to the arrival time.
    event.time = record.report.logTime.empty() ? record.recvTimeText : record.report.logTime;
    return event;
}

}  // namespace

DecisionEvent swipeEvent(const SwipeRecord& record, bool kept, const SwipeVerdict& verdict) {
    return eventOf(record, DecisionEvent::Kind::Swipe, kept, record.resultText, verdict);
}

DecisionEvent reportEvent(const SwipeRecord& record, bool kept, const SwipeVerdict& verdict) {
    return eventOf(record, DecisionEvent::Kind::Report, kept, record.report.ctrlResult, verdict);
}

// Any code other than 1 or 2 maps to "unknown".
const char* directionName(int direction) {
    return direction == 1 ? "in" : direction == 2 ? "out" : "unknown";
}

}  // namespace tolvane::observe
