/*
 * Converts the decision's typed values to and from the texts that records keep: directions come
 * from directionOf's digits, and counted passages and open kinds map to one-digit codes.
 */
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
    // Reached only for a value outside the enumerators, where it falls back to the persons-inside
    // code.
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

}  // namespace tolvane::decision
