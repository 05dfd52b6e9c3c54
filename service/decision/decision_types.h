#pragma once
// The typed values the swipe decision works on, and their stored and wire
// texts. Texts are made only where a value leaves the decision (the record,
// the count queries, the presence folders).

#include <optional>
#include <string>
#include <string_view>

#include "utility/record/swipe_record.h"
#include "utility/record/swipe_verdict.h"

namespace tolvane::decision {

// Which way the holder goes. Reported digits other than 1 and 2, and records
// whose info names no keyword, are Unknown.
enum class Direction { Unknown, In, Out };

// The record's direction: the controller's digit, else the configured
// keywords found in its info text.
Direction swipeDirection(const SwipeRecord& record, const std::string& inKeyword, const std::string& outKeyword);

// Direction masks of the settings: bit 1 entering, bit 2 leaving; an unknown
// direction is covered only by the mask 3.
inline bool maskCovers(int mask, Direction direction) {
    switch (direction) {
    case Direction::In: return (mask & 1) != 0;
    case Direction::Out: return (mask & 2) != 0;
    case Direction::Unknown: break;
    }
    return mask == 3;
}

// What a count check counts: passages one way, or the persons inside.
enum class CountedPassages { PersonsInside, In, Out };
// The direction text the count queries bind: "0", "1" or "2", as the
// direction column of the stored records holds it.
const char* countedPassagesText(CountedPassages counted);

// One count check: the window and the limits it compares with.
struct PassLimit {
    CountedPassages counted = CountedPassages::In;
    int windowSeconds = 0;
    int cardLimit = 0;
    int totalLimit = 0;
};

// Who opened the door, as the record's open kind keeps it.
enum class OpenKind { ByController, ByService, NotOpened };
const char* openKindCode(OpenKind kind);  // "0", "1", "9"

// The verdict of a swipe.
enum class Outcome { Passed, Refused };

// Why: `Reason` and its result-text items (utility/record/swipe_verdict.h),
// shared with every view that reads a stored record's verdict.

// The controller's report of its own verdict: result "0" means it opened.
inline bool controllerOpened(const SwipeRecord& record) { return record.report.ctrlResult == "0"; }

// Process modes (id-proc-mode, ic-proc-mode): whether a swipe is decided and
// whether its record is kept, each by whether the door is open already.
class ProcessMode {
public:
    explicit ProcessMode(int bits) : bits_(bits) {}
    bool decides(bool opened) const { return (bits_ & (opened ? 2 : 1)) != 0; }
    bool stores(bool opened) const { return (bits_ & (opened ? 8 : 4)) != 0; }

private:
    int bits_;
};

}  // namespace tolvane::decision
