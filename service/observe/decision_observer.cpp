#include "service/observe/decision_observer.h"

namespace tolvane::observe {

namespace {

DecisionEvent eventOf(const SwipeRecord& record, DecisionEvent::Kind kind, bool passed, bool kept,
                      const std::string& reason) {
    DecisionEvent event;
    event.kind = kind;
    event.device = record.report.deviceId;
    event.card = record.cardNo;
    event.person = record.name;
    event.direction = directionOf(record, "进", "出");
    event.passed = passed;
    event.kept = kept;
    event.reason = reason;
    event.time = record.report.logTime.empty() ? record.recvTimeText : record.report.logTime;
    return event;
}

}  // namespace

DecisionEvent swipeEvent(const SwipeRecord& record, bool passed, bool kept) {
    return eventOf(record, DecisionEvent::Kind::Swipe, passed, kept, record.resultText);
}

DecisionEvent reportEvent(const SwipeRecord& record, bool kept) {
    return eventOf(record, DecisionEvent::Kind::Report, record.report.ctrlResult == "0", kept,
                   record.report.ctrlResult);
}

const char* directionName(int direction) {
    return direction == 1 ? "in" : direction == 2 ? "out" : "unknown";
}

}  // namespace tolvane::observe
