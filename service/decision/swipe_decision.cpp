/*
 * Decides one swipe. run builds a Swipe that binds the record, settings, lists, actions and
 * outcome, then walks it through fixed steps in order: the black and white verdict, the conditions
 * (time windows, counts, the anti-passback note, manual-in/auto-out), the result text, presence
 * and the door, the prompt, and storing. A PipelineShape switches steps off for each kind of
 * swipe. The outcome starts as Passed and refuse() makes it Refused; only the manual-in/auto-out
 * step can set it back. SwipeDecision keeps only references; the state it shares is the lists,
 * RepeatTimes and the serial claims.
 */
#include "service/decision/swipe_decision.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sys/time.h>

#include "service/decision/time_windows.h"
#include "utility/log/time_text.h"

namespace tolvane::decision {

using lists::AttributeTable;
using lists::KeySet;
using lists::ListStore;

namespace {

// Compares the first prefix.size() characters, so a number shorter than a prefix never matches it,
// an empty prefix matches any number, and an empty list matches nothing.
bool startsWithAny(const std::string& number, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes)
        if (number.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Items pile up with a trailing separator, e.g. adding "A" then "B" gives "A;B;".
void addResult(SwipeRecord& record, const std::string& item) { record.resultText += item + ";"; }

}  // namespace

// The check and the renewal happen under one lock, so two threads cannot both pass the same number
// in one window. With seconds 10 and a last pass at 100, a swipe at 105 is refused and the time
// stays 100; a swipe at 110 passes and becomes the new time.
bool RepeatTimes::allow(const std::string& number, std::time_t now, int seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::optional<std::time_t> last = passed_.last(number);
    if (last && now - *last < seconds) return false;
    passed_.set(number, now, seconds);
    return true;
}

std::size_t RepeatTimes::size() {
    std::lock_guard<std::mutex> guard(lock_);
    return passed_.size();
}

// The prefix rule applies only to 18-character numbers; the black list is looked up for any
// number.
bool SwipeDecision::isBlack(const SwipeRecord& record) {
    if (record.cardNo.size() == 18 && startsWithAny(record.cardNo, s_.blackPrefixes)) {
        actions_.trace("DEBUG：身份证号码前缀在黑名单前缀列表中\n");
        return true;
    }
    if (lists_.contains(ListStore::Black, record.cardNo)) {
        actions_.trace("DEBUG：号码在黑名单列表中\n");
        return true;
    }
    return false;
}

// A missing or empty serial fails without touching the claims; otherwise the claim alone decides.
bool SwipeDecision::verifyBySerial(const SwipeRecord& record) {
    std::optional<std::string> serial = online_.serialOf(record);
    bool passed = false;
    if (!serial || serial->empty())
        actions_.trace("DEBUG：根据卡号取业务流水失败\n");
    else
        passed = claimSerial(*serial);
    actions_.trace(passed ? "DEBUG：应用白名单检查返回直接成功，验证通过\n"
                          : "DEBUG：应用白名单检查返回直接失败，验证失败\n");
    return passed;
}

// Every check runs even after one has matched, so each matching rule leaves its trace line.
// allowAllIc makes any number white whatever its length, while allowAllId needs 18 characters. The
// snapshot keeps one version of the white list for all the lookups.
bool SwipeDecision::onWhiteList(SwipeRecord& record) {
    const std::shared_ptr<const KeySet> white = lists_.snapshot(ListStore::White);
    bool isWhite = false;
    if (s_.allowAllId && record.cardNo.size() == 18) {
        isWhite = true;
        actions_.trace("DEBUG：所有身份证都算白名单，验证通过\n");
    }
    if (s_.allowAllIc) {
        isWhite = true;
        actions_.trace("DEBUG：所有IC卡都算白名单，验证通过\n");
    }
    if (!record.cardNo.empty() && white->count(record.cardNo)) {
        isWhite = true;
        actions_.trace("DEBUG：白名单中有当前卡号，验证通过\n");
        // Overwrites extraText with the number's attribute column 1, and only when the card number
        // itself is on the list.
        if (s_.fillNbr2Memo) record.extraText = lists_.attributes().get(record.cardNo, 1);
    }
    if (!record.name.empty() && white->count(record.name)) {
        isWhite = true;
        actions_.trace("DEBUG：白名单中有当前姓名，验证通过\n");
    }
    if (record.cardNo.size() == 18 && startsWithAny(record.cardNo, s_.whitePrefixes)) {
        isWhite = true;
        actions_.trace("DEBUG：身份证号码前缀在白名单前缀列表中\n");
    }
    return isWhite;
}

// No answer counts as a failure. The reply is forwarded whether or not it passed, but only when
// forwarding is on and the reply is not empty.
bool SwipeDecision::verifyOnline(const SwipeRecord& record) {
    std::optional<OnlineChecks::OnlineAnswer> online = online_.verifyOnline(record);
    if (!online) return false;
    if (s_.forwardOnlineReply && !online->reply.empty()) actions_.forwardOnlineReply(online->reply);
    return online->passed;
}

bool SwipeDecision::postIdentity(const SwipeRecord& record, int& openCount) {
    std::optional<OnlineChecks::IdentityPostAnswer> answer = online_.identityPost(record);
    if (!answer) return false;
    // openCount changes only on a pass, so a failed post leaves the door count as it was.
    if (answer->passed) openCount = answer->tickets;
    // An 18-character number shows as six asterisks and its last four characters; a number of four
    // characters or fewer is shown whole.
    const std::string lastFour =
        record.cardNo.size() > 4 ? record.cardNo.substr(record.cardNo.size() - 4) : record.cardNo;
    const std::string text = answer->kindText + "^2忽略^******" + lastFour + "^4忽略" +
                             (answer->passed ? "^验证成功" : "^验证失败") + "^" + answer->message + "^7忽略^8忽略";
    actions_.showOnDisplay("65535|NOT-USED|3|2|0|3|" + text);
    return answer->passed;
}

bool SwipeDecision::withinValidity(const SwipeRecord& record) {
    timeval tv{actions_.now(), 0};
    const std::string now = timeText("%Y-%m-%d %H:%M:%S", false, tv);
    const std::string from = lists_.attributes().get(record.cardNo, 7);
    const std::string to = lists_.attributes().get(record.cardNo, 8);
    // The fixed-width text compares in time order, so plain string comparison works; an empty
    // bound is open. With both bounds empty, any time passes.
    if ((from.empty() || from <= now) && (to.empty() || to >= now)) return true;
    actions_.trace("DEBUG：白名单有效期检查失败\n");
    return false;
}

// The white chain: every check runs (each may log, display or forward), any
// one makes the number white, and the validity period can take it back.
bool SwipeDecision::verifyWhite(SwipeRecord& record, int& openCount) {
    // The repeat rule comes first, even before the serial check, and a refused swipe does not
    // renew the number's time.
    if (s_.notAllowRepeatTime > 0 && !repeats_.allow(record.cardNo, actions_.now(), s_.notAllowRepeatTime)) {
        const std::string line =
            "DEBUG：" + std::to_string(s_.notAllowRepeatTime) + "秒内不允许重复刷卡，验证失败\n";
        actions_.trace(line.c_str());
        return false;
    }
    // The serial check decides alone.
    if (s_.appId == 1) return verifyBySerial(record);
    // The list checks run first; the online check and the identity post below still run when the
    // number is already white, so each can log, display or forward.
    bool isWhite = onWhiteList(record);
    if ((!s_.onlineUrl.empty() || s_.signedVerifyEnabled) && verifyOnline(record)) isWhite = true;
    if (s_.identityPostEnabled && postIdentity(record, openCount)) isWhite = true;
    // Validity only takes white away and reads the number's list attributes even when white came
    // from an online check, so such a number passes only if both of its bounds hold.
    if (s_.allowEffTime && isWhite && !withinValidity(record)) isWhite = false;
    return isWhite;
}

// Without a claims store any serial passes. FileFailed counts as a failure even though the serial
// was claimed.
bool SwipeDecision::claimSerial(const std::string& serial) {
    if (!usedSerials_) return true;
    switch (usedSerials_->claim(serial)) {
    case SerialClaims::Claimed: return true;
    case SerialClaims::AlreadyUsed: actions_.trace("DEBUG：当前流水已经使用，应用验证失败\n"); break;
    case SerialClaims::FileFailed: actions_.trace("DEBUG：写已使用流水文件失败\n"); break;
    }
    return false;
}

// Field order follows PipelineShape: the controller's swipe takes every step, the desk card none
// of the optional ones.
const PipelineShape kControllerSwipe = {true, true, true, true, true, true, true};
const PipelineShape kDeskCard = {false, false, false, false, false, false, false};

// Persons inside wins over the entry limits for an entry when allowed; an unknown direction, or
// limits all zero, gives no count check. E.g. In with personsInside false and limitInTimes 3 gives
// an In limit built from the in-time, in-times and in-total-times settings.
std::optional<PassLimit> passLimitFor(const DecisionSettings& s, Direction direction, bool personsInside) {
    if (personsInside && s.limitRemainTimes != 0 && direction == Direction::In)
        return PassLimit{CountedPassages::PersonsInside, 0, 0, s.limitRemainTimes};
    if ((s.limitInTimes != 0 || s.limitInTotalTimes != 0) && direction == Direction::In)
        return PassLimit{CountedPassages::In, s.limitInTime, s.limitInTimes, s.limitInTotalTimes};
    if ((s.limitOutTimes != 0 || s.limitOutTotalTimes != 0) && direction == Direction::Out)
        return PassLimit{CountedPassages::Out, s.limitOutTime, s.limitOutTimes, s.limitOutTotalTimes};
    return std::nullopt;
}

namespace {

// One swipe's state between the steps, and what the steps reach. The steps
// are local to this file so that the pipeline compiles to one function.
struct Swipe {
    SwipeDecision& decision;  // the list verdicts
    const DecisionSettings& s;
    ListStore& lists;
    DecisionActions& actions;
    SwipeRecord& record;
    const PipelineShape& shape;
    DecisionOutcome& out;  // its prompt is the swipe's prompt
    ProcessMode mode;
    Direction direction;
    bool opened;  // by the controller, or by the service once it opened the door
    // Starts as a pass; a swipe that no step refuses, including one whose verification is skipped,
    // stays passed.
    Outcome outcome = Outcome::Passed;
    // The number of door openings; postIdentity may replace it with its ticket count.
    int openCount = 1;

    // The desk card's shape turns logsSteps off, so none of its step lines are traced.
    void note(const char* line) const {
        if (shape.logsSteps) actions.trace(line);
    }
    void add(Reason reason) { addResult(record, reasonText(reason)); }
    void refuse(Reason reason) {
        outcome = Outcome::Refused;
        add(reason);
    }
    bool passed() const { return outcome == Outcome::Passed; }
};

// Copies the number's list attribute columns into the report; the memo column adds a result item
// only when it is not empty.
void addListMemo(ListStore& lists, SwipeRecord& record) {
    AttributeTable& attributes = lists.attributes();
    record.report.listCategory = attributes.get(record.cardNo, 15);
    record.report.listContact = attributes.get(record.cardNo, 9);
    const std::string memo = attributes.get(record.cardNo, 14);
    if (!memo.empty()) addResult(record, memo);
}

// When serverVerify does not cover the direction, nothing is checked and the outcome stays passed.
// Black is checked first, so a black number never reaches verifyWhite and never renews its repeat
// time. An unknown number is treated as normal when the controller has already opened.
void verify(Swipe& w) {
    if (!maskCovers(w.s.serverVerify, w.direction)) {
        w.note("DEBUG：不需要服务器黑白名单验证\n");
        return;
    }
    w.note("DEBUG：需要服务器黑白名单验证\n");
    if (w.decision.isBlack(w.record)) {
        w.note("DEBUG：检查为黑名单\n");
        w.out.prompt = w.s.blackWave;
        w.refuse(Reason::Black);
        if (w.shape.copiesListMemo) addListMemo(w.lists, w.record);
    } else if (w.decision.verifyWhite(w.record, w.openCount)) {
        w.note("DEBUG：检查为白名单\n");
        w.out.prompt = w.s.normalWave;
        w.add(Reason::Normal);
        if (w.shape.copiesListMemo) addListMemo(w.lists, w.record);
    } else if (w.opened) {
        w.note("DEBUG：检查为未知客户，但控制器已经开门，处理为正常\n");
        w.out.prompt = w.s.normalWave;
        w.add(Reason::Normal);
    } else {
        w.note("DEBUG：检查为未知客户，控制器也未验证成功，提示为未知人员\n");
        w.out.prompt = w.s.unknownWave;
        w.refuse(Reason::Unknown);
    }
}

// The desk card always applies the conditions; a security card skips them without a trace line.
bool conditionsApply(Swipe& w) {
    if (!w.shape.conditionsMaySkip) return true;
    if (w.opened && !w.s.checkAddiWhenOpened) {
        w.note("DEBUG：设备已经开门，根据配置指示不再检查时段及次数限制\n");
        return false;
    }
    if (w.s.securityCards.count(w.record.cardNo)) return false;
    w.note("DEBUG：非安保卡，开始条件检查\n");
    return true;
}

// Runs only on a passed swipe; idTimeWindowsPass lets every number that is not 18 characters long
// through.
void checkTimeWindows(Swipe& w) {
    if (!w.passed()) {
        w.note("DEBUG：验证未通过，检查时段被忽略\n");
    } else if (!maskCovers(w.s.timezoneVerify, w.direction)) {
        w.note("DEBUG：检查时段被忽略\n");
    } else if (idTimeWindowsPass(w.record.cardNo, timeOfDayUtc8(w.actions.now()), w.s.idWindows)) {
        w.note("DEBUG：检查时段成功\n");
    } else {
        w.out.prompt = w.s.badTimeWave;
        w.refuse(Reason::BadTime);
        w.note("DEBUG：检查时段失败\n");
    }
}

struct CountTexts {
    const char* failed;
    const char* passed;
};

CountTexts countTexts(CountedPassages counted) {
    switch (counted) {
    case CountedPassages::PersonsInside: return {"DEBUG：检查滞留总数失败\n", "DEBUG：检查滞留总数成功\n"};
    case CountedPassages::In: return {"DEBUG：检查进入次数失败\n", "DEBUG：检查进入次数成功\n"};
    case CountedPassages::Out: return {"DEBUG：检查离开次数失败\n", "DEBUG：检查离开次数成功\n"};
    }
    // Reached only for a value outside the three enumerators; the step then logs empty lines.
    return {"", ""};
}

// Under the desk card's shape the counts run even on a refused swipe, persons inside is never
// checked, and a refusal leaves the prompt unchanged.
void checkCounts(Swipe& w) {
    const bool controllerRules = w.shape.countsOnlyPassed;
    if (controllerRules && !w.passed()) {
        w.note("DEBUG：验证未通过，检查进出次数限制被忽略\n");
        return;
    }
    const std::optional<PassLimit> limit = passLimitFor(w.s, w.direction, controllerRules);
    if (!limit) {
        w.note("DEBUG：刷卡方向未知或者未要求检查，检查进出次数限制被忽略\n");
        return;
    }
    const bool allowed = w.actions.checkPassLimits(w.record, *limit);
    const CountTexts texts = countTexts(limit->counted);
    w.note(allowed ? texts.passed : texts.failed);
    if (allowed) return;
    // An exit limit plays the exit prompt; persons inside and entry limits share the entry prompt.
    if (controllerRules) w.out.prompt = limit->counted == CountedPassages::Out ? w.s.outTimesWave : w.s.inTimesWave;
    w.refuse(Reason::CountLimit);
}

// Anti-passback is the separate area service; here it is only noted.
void noteAntipassback(Swipe& w) {
    // Only traces: this step never refuses.
    if (w.passed() && maskCovers(w.s.antibackVerify, w.direction)) {
        w.note("DEBUG：开始反潜回检查\n");
        w.note("DEBUG：反潜回检查成功\n");
    } else {
        w.note("DEBUG：检查反潜回被忽略\n");
    }
}

// Runs on refused swipes too. Under the controller's shape a qualifying exit becomes a pass; under
// the desk shape it only adds the item and the normal prompt while the outcome stays as it was.
void letManualInOut(Swipe& w) {
    if (w.s.manualInAllowOut == 0 || w.direction != Direction::Out) {
        w.note("DEBUG：手工开门进入的自动放出被忽略\n");
        return;
    }
    w.note("DEBUG：手工开门进入的自动放出检查\n");
    if (!w.actions.isManualInAutoOut(w.record)) {
        w.note("DEBUG：手工开门进入的自动放出检查结果为：条件不满足\n");
        return;
    }
    w.add(Reason::ManualInAutoOut);
    if (w.shape.manualOutPasses) w.outcome = Outcome::Passed;
    w.out.prompt = w.s.normalWave;
    w.note("DEBUG：手工开门进入的自动放出成功\n");
}

void closeResultText(Swipe& w) {
    if (!w.record.resultText.empty()) return;
    w.record.resultText = "无";
    w.note("DEBUG：无处理结果\n");
}

// Only passed swipes with a known direction mark presence, and only when counting in is enabled.
void markPresence(Swipe& w) {
    if (w.passed() && w.s.enableCountIn && w.direction != Direction::Unknown)
        w.actions.markPresence(w.direction, w.record.cardNo);
}

void openDoor(Swipe& w) {
    SwipeRecord& r = w.record;
    const int openMask = w.passed() ? w.s.serverOpen : w.s.openForFail;
    // A pass opens by the serverOpen mask, a refusal by openForFail; a door the controller already
    // opened is not opened again.
    if (maskCovers(openMask, w.direction) && r.openKind != openKindCode(OpenKind::ByController)) {
        w.note("DEBUG：服务自动开门\n");
        // The door text counts from 1 and the index from 0: "3" becomes 2, while "0" or text that
        // is not a number becomes 0.
        int door = std::atoi(r.report.door.c_str());
        if (door > 0) --door;
        for (int i = 0; i < w.openCount; ++i) {
            w.actions.openDoor(door, w.s.openDelayMs);
            // With several openings each pulse is followed by a pause, the last one too; a single
            // opening has no pause.
            if (w.openCount > 1) w.actions.pause(w.s.openDelayMs + w.s.openSoftwareAddiDelayMs);
        }
        r.openKind = openKindCode(OpenKind::ByService);
        // store() reads this, so the door must be handled before the record is stored.
        w.opened = true;
    } else if (r.openKind.empty()) {
        if (controllerOpened(r)) {
            r.openKind = openKindCode(OpenKind::ByController);
            w.note("DEBUG：设备已经自动开门，软件不动作\n");
        } else {
            r.openKind = openKindCode(OpenKind::NotOpened);
            w.note("DEBUG：设备未自动开门，软件也未自动开门\n");
        }
    }
}

void store(Swipe& w) {
    // The desk card always stores; a controller's swipe stores by the process mode, given whether
    // the door ended up open.
    if (!w.shape.modeGates || w.mode.stores(w.opened)) {
        w.note("DEBUG：保存记录\n");
        w.out.stored = w.actions.saveRecord(w.record);
    } else {
        w.note("DEBUG：未保存记录\n");
    }
}

}  // namespace

DecisionOutcome SwipeDecision::run(SwipeRecord& r, const PipelineShape& shape) {
    DecisionOutcome out;
    // 18-character numbers follow the identity mode, all others the IC mode.
    const ProcessMode mode(r.cardNo.size() == 18 ? s_.idProcMode : s_.icProcMode);
    Swipe w{*this, s_, lists_, actions_, r, shape, out, mode, swipeDirection(r, s_.keyIn, s_.keyOut), controllerOpened(r)};
    w.note("DEBUG：开始默认同步消息处理函数\n");
    if (shape.modeGates && !mode.decides(w.opened)) {
        w.note("DEBUG：不满足处理模式条件，不处理\n");
    } else {
        if (shape.modeGates) w.note("DEBUG：满足处理模式条件，开始处理\n");
        verify(w);
        if (conditionsApply(w)) {
            checkTimeWindows(w);
            checkCounts(w);
            noteAntipassback(w);
            letManualInOut(w);
        }
        closeResultText(w);
        if (shape.reachesDoor) {
            markPresence(w);
            openDoor(w);
        }
        // Only the last prompt a step set is played, once.
        if (!out.prompt.empty()) actions_.playPrompt(out.prompt);
    }
    // A swipe the process mode skipped reports as passed, since no step ran to refuse it.
    out.passed = w.passed();
    store(w);
    return out;
}

}  // namespace tolvane::decision
