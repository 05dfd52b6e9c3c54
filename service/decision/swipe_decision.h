#pragma once
// Who may pass: the verdict on one synchronous swipe (lists, verification
// chain, time windows, counts, manual-in/auto-out), the door, the prompt and
// whether the record is kept. The outside world is reached through
// DecisionActions, so the rules can be exercised without sockets or a
// database.

#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "service/decision/decision_settings.h"
#include "service/decision/decision_types.h"
#include "service/lists/list_store.h"
#include "utility/record/recent_times.h"
#include "utility/record/swipe_record.h"

namespace tolvane::decision {

// One per swipe, on the thread that decides it.
class DecisionActions {
public:
    virtual ~DecisionActions() = default;
    // True when the passage stays within the limit.
    virtual bool checkPassLimits(const SwipeRecord& record, const PassLimit& limit) = 0;
    virtual bool isManualInAutoOut(const SwipeRecord& record) = 0;
    virtual void openDoor(int doorIndex, int openDelayMs) = 0;
    virtual void pause(int milliseconds) = 0;
    virtual void playPrompt(const std::string& waveFile) = 0;
    // True when the record is kept safely enough for the controller to
    // forget it: only then is it acknowledged.
    virtual bool saveRecord(const SwipeRecord& record) = 0;
    // Keeps (entering) or drops (leaving) the number in today's presence folder.
    virtual void markPresence(Direction direction, const std::string& cardNo) = 0;
    // A text on the controller's display (a display text command).
    virtual void showOnDisplay(const std::string& commandText) = 0;
    // The online verification's reply, passed on to the controller.
    virtual void forwardOnlineReply(const std::string& reply) = 0;
    virtual std::time_t now() = 0;
    // One line of the decision's trace, whole and ending in "\n". Each begins
    // "DEBUG：": the service writes it to the run log in verbose mode only.
    virtual void trace(const char* line) = 0;
};

// The web checks of the chain (serial lookup, online verification, identity
// post); the serial lookup and the online verification answer nothing while
// they are not configured, the identity post (app4 on) answers a failure when
// the number's kind has no address, so the display still shows a verdict. One object serves
// every deciding thread at once, so implementations are thread-safe.
class OnlineChecks {
public:
    virtual ~OnlineChecks() = default;
    virtual std::optional<std::string> serialOf(const SwipeRecord&) { return std::nullopt; }
    struct OnlineAnswer {
        bool passed = false;
        std::string reply;
    };
    virtual std::optional<OnlineAnswer> verifyOnline(const SwipeRecord&) { return std::nullopt; }

    struct IdentityPostAnswer {
        bool passed = false;
        std::string kindText;
        int tickets = 1;
        std::string message;
    };
    virtual std::optional<IdentityPostAnswer> identityPost(const SwipeRecord&) { return std::nullopt; }
};

// Business serials already used once (app1): a serial is claimed by one
// swipe only. Shared by every deciding thread, so implementations are
// thread-safe.
class SerialClaims {
public:
    virtual ~SerialClaims() = default;
    // FileFailed: claimed, but the claim could not be kept.
    enum Claim { Claimed, AlreadyUsed, FileFailed };
    virtual Claim claim(const std::string& serial) = 0;
};

// Numbers that recently passed the repeat rule. One per service, shared by
// every deciding thread: lock_ guards the times and the sweep mark, and
// allow() checks and renews in one step. Numbers whose window has passed are
// swept out whenever the map has doubled since the last sweep, so it holds
// about the numbers of one window and a swipe costs O(1) amortised.
class RepeatTimes {
public:
    // True when the number may pass; only a pass renews its time.
    bool allow(const std::string& number, std::time_t now, int seconds);
    // Numbers held, for tests.
    std::size_t size();

private:
    std::mutex lock_;
    RecentTimes passed_;
};

struct DecisionOutcome {
    bool passed = true;
    bool stored = false;
    std::string prompt;
};

// How a kind of swipe runs the pipeline: a controller's swipe takes every
// step, a card on the host's own desk reader a reduced set (no controller to
// answer, no door, always kept).
struct PipelineShape {
    bool modeGates;           // the process mode decides whether it is decided and kept
    bool logsSteps;           // the DEBUG line of each step
    bool copiesListMemo;      // the list memo after a list verdict
    bool conditionsMaySkip;   // an opened door (without check-addi) and security cards skip the conditions
    bool countsOnlyPassed;    // counts only when passed, persons inside first, refusals set their prompt
    bool manualOutPasses;     // a manual-in/auto-out exit becomes a pass (else only its item and prompt)
    bool reachesDoor;         // presence folders, the door and the open kind
};
extern const PipelineShape kControllerSwipe;
extern const PipelineShape kDeskCard;

// The count check a swipe takes, if any: persons inside before entries
// (when `personsInside` allows it), entries or exits by the direction.
std::optional<PassLimit> passLimitFor(const DecisionSettings& settings, Direction direction, bool personsInside);

// Built for one swipe on the thread that decides it (a message worker, the
// desk-reader thread) and dropped afterwards; it keeps no state of its own and
// takes no lock. What it refers to outlives it: the settings (read only), the
// lists, RepeatTimes, the serial claims and the online checks (shared, each
// thread-safe) and the actions (the swipe's own).
class SwipeDecision {
public:
    SwipeDecision(const DecisionSettings& settings, lists::ListStore& lists, RepeatTimes& repeats, DecisionActions& actions,
                  OnlineChecks& online, SerialClaims* usedSerials = nullptr)
        : s_(settings), lists_(lists), repeats_(repeats), actions_(actions), online_(online),
          usedSerials_(usedSerials) {}

    // The pipeline for a swipe from a controller.
    DecisionOutcome decide(SwipeRecord& record) { return run(record, kControllerSwipe); }
    // A card on the host's own reader: no door, always stored.
    DecisionOutcome decideLocalCard(SwipeRecord& record) { return run(record, kDeskCard); }
    DecisionOutcome run(SwipeRecord& record, const PipelineShape& shape);

    bool verifyWhite(SwipeRecord& record, int& openCount);
    bool isBlack(const SwipeRecord& record);

private:
    // The white chain's checks.
    bool verifyBySerial(const SwipeRecord& record);
    bool claimSerial(const std::string& serial);
    bool onWhiteList(SwipeRecord& record);
    bool verifyOnline(const SwipeRecord& record);
    bool postIdentity(const SwipeRecord& record, int& openCount);
    bool withinValidity(const SwipeRecord& record);

    const DecisionSettings& s_;
    lists::ListStore& lists_;
    RepeatTimes& repeats_;
    DecisionActions& actions_;
    OnlineChecks& online_;
    SerialClaims* usedSerials_;
};

}  // namespace tolvane::decision
