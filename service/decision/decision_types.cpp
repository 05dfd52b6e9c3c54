#include "service/decision/decision_types.h"

namespace tolvane::decision {

Direction swipeDirection(const SwipeRecord& record, const std::string& inKeyword, const std::string& outKeyword) {
    switch (directionOf(record, std::string_view(inKeyword), std::string_view(outKeyword))) {
    case 1: return Direction::In;
    case 2: return Direction::Out;
    default: return Direction::Unknown;
    }
}

const char* countedPassagesText(CountedPassages counted) {
    switch (counted) {
    case CountedPassages::PersonsInside: return "0";
    case CountedPassages::In: return "1";
    case CountedPassages::Out: return "2";
    }
    return "0";
}

const char* openKindCode(OpenKind kind) {
    switch (kind) {
    case OpenKind::ByController: return "0";
    case OpenKind::ByService: return "1";
    case OpenKind::NotOpened: return "9";
    }
    return "9";
}

const char* reasonText(Reason reason) {
    switch (reason) {
    case Reason::Normal: return "正常";
    case Reason::Black: return "黑名单";
    case Reason::Unknown: return "未知";
    case Reason::BadTime: return "时段错误";
    case Reason::CountLimit: return "次数限制";
    case Reason::ManualInAutoOut: return "人工放入自动放出";
    }
    return "";
}

}  // namespace tolvane::decision
