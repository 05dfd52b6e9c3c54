/*
 * Drives SwipeDecision through RecordingActions, a DecisionActions double that logs each door,
 * pause, prompt, display, presence and trace call, answers the limit, manual-in and store queries
 * from public flags and reads time from a settable clock. The Decision fixture builds a new
 * SwipeDecision for each call over shared settings, lists, repeat times, actions and online
 * checks, so repeat state and recorded calls carry across the decisions of one test. Later tests
 * run the real ServiceActions inside a RunFolder: the trace reaches the run log only in verbose
 * mode, and presence marks become folders under stat, applied in order through a PresenceMarker.
 */
#include "service/decision/swipe_decision.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "service/decision/time_windows.h"
#include "tests/support/run_folder.h"
#include "utility/log/run_log.h"

using namespace tolvane::decision;
using namespace tolvane::lists;

namespace {

// Each override either appends to a public vector or answers from a public flag; tests set flags
// before deciding and read the vectors after.
class RecordingActions : public DecisionActions {
public:
    bool checkPassLimits(const SwipeRecord&, const PassLimit& limit) override {
        // Encodes the limit as counted:window:cardLimit:totalLimit, e.g. 1:3600:3:0 for at most
        // three In passes an hour.
        limitCalls.push_back(std::string(countedPassagesText(limit.counted)) + ":" +
                             std::to_string(limit.windowSeconds) + ":" + std::to_string(limit.cardLimit) + ":" +
                             std::to_string(limit.totalLimit));
        return limitsAllow;
    }
    bool isManualInAutoOut(const SwipeRecord&) override { return manualInAllows; }
    void openDoor(int doorIndex, int openDelayMs) override {
        events.push_back("open " + std::to_string(doorIndex) + " " + std::to_string(openDelayMs));
    }
    void pause(int milliseconds) override { events.push_back("pause " + std::to_string(milliseconds)); }
    void playPrompt(const std::string& wave) override { prompts.push_back(wave); }
    bool saveRecord(const SwipeRecord& record) override {
        saved.push_back(record);
        return keeps;
    }
    void markPresence(Direction direction, const std::string& card) override {
        // Any direction other than In prints as 2.
        events.push_back(std::string("presence ") + (direction == Direction::In ? "1" : "2") + " " + card);
    }
    std::time_t now() override { return clock; }
    void showOnDisplay(const std::string& text) override { events.push_back("display " + text); }
    void forwardOnlineReply(const std::string& reply) override { events.push_back("forward " + reply); }
    void trace(const char* line) override { traced.push_back(line); }

    bool limitsAllow = true;
    bool manualInAllows = false;
    bool keeps = true;  // the store took the record
    std::vector<std::string> limitCalls, events, prompts, traced;
    std::vector<SwipeRecord> saved;
    // Tests move this forward to step through repeat windows and time-of-day checks.
    std::time_t clock = 1765500000;  // some UTC second
};

class Decision : public ::testing::Test {
protected:
    // Distinct wave names let each test tell which prompt was chosen; counting in is off so
    // presence marks stay out of events.
    Decision() {
        settings.normalWave = "normal.wav";
        settings.blackWave = "black.wav";
        settings.unknownWave = "unknown.wav";
        settings.badTimeWave = "badtime.wav";
        settings.inTimesWave = "in.wav";
        settings.outTimesWave = "out.wav";
        settings.enableCountIn = false;
    }
    // The reported door is 2, and the opens the tests expect carry index 1.
    SwipeRecord swipe(const std::string& card, const std::string& direction = "1", const std::string& ctrl = "4") {
        SwipeRecord r = SwipeRecord::blank();
        r.cardNo = card;
        r.report.direction = direction;
        r.report.ctrlResult = ctrl;
        r.report.door = "2";
        return r;
    }
    DecisionOutcome decide(SwipeRecord& r) {
        // A new SwipeDecision each time, but over the fixture's members, so repeat times and
        // recorded actions persist between calls.
        SwipeDecision decision(settings, lists, repeats, actions, online);
        return decision.decide(r);
    }

    DecisionSettings settings;
    ListStore lists;
    RepeatTimes repeats;
    RecordingActions actions;
    OnlineChecks online;
};

TEST_F(Decision, DefaultsPassStoreAndLeaveTheDoorToTheController) {
    // Controller result 0 gives open kind 0 and 4 gives 9; with default settings nothing is
    // opened, prompted or displayed.
    for (const char* ctrl : {"4", "0"}) {
        SwipeRecord r = swipe("12345678", "1", ctrl);
        DecisionOutcome out = decide(r);
        EXPECT_TRUE(out.passed);
        EXPECT_TRUE(out.stored);
        EXPECT_EQ(r.resultText, "无");
        EXPECT_EQ(r.openKind, std::string(ctrl) == "0" ? "0" : "9");
    }
    EXPECT_TRUE(actions.events.empty());
    EXPECT_TRUE(actions.prompts.empty());

    // A record the store could not keep is decided and answered alike, but
    // not reported kept: the controller must not forget it.
    actions.keeps = false;
    SwipeRecord unkept = swipe("12345678", "1", "4");
    DecisionOutcome out = decide(unkept);
    EXPECT_TRUE(out.passed);
    EXPECT_FALSE(out.stored);
}

TEST_F(Decision, BlackBeforeWhiteAndUnknowns) {
    // Mask 3 checks every swipe against the lists, whatever its direction.
    settings.serverVerify = 3;
    KeySet white{"111", "222"}, black{"222"};
    lists.publish(ListStore::White, white);
    lists.publish(ListStore::Black, black);
    // 222 is in both lists and black wins; the first database value is appended to the result
    // text, the second lands in listCategory.
    lists.attributes().setDatabaseValues("222", "挂失", "m15", "m9");
    // The unlisted card 333 is refused as unknown only when the controller's result is 4; with 0
    // it passes as normal.
    struct Case {
        const char* card;
        const char* ctrl;
        bool passed;
        const char* result;
        const char* prompt;
    } cases[] = {
        {"222", "4", false, "黑名单;挂失;", "black.wav"},
        {"111", "4", true, "正常;", "normal.wav"},
        {"333", "0", true, "正常;", "normal.wav"},
        {"333", "4", false, "未知;", "unknown.wav"},
    };
    for (const Case& c : cases) {
        SwipeRecord r = swipe(c.card, "1", c.ctrl);
        actions.prompts.clear();
        DecisionOutcome out = decide(r);
        EXPECT_EQ(out.passed, c.passed) << c.card;
        EXPECT_EQ(r.resultText, c.result) << c.card;
        // Prompts are cleared before each case, so exactly one prompt belongs to each decision.
        ASSERT_EQ(actions.prompts.size(), 1u);
        EXPECT_EQ(actions.prompts[0], c.prompt) << c.card;
        if (std::string(c.card) == "222") {
            EXPECT_EQ(r.report.listCategory, "m15");
        }
    }
}

TEST_F(Decision, VerificationFollowsTheDirectionMask) {
    // Mask 1 verifies only In swipes: an Out or unreported direction skips the list check and so
    // never gets the unknown text.
    settings.serverVerify = 1;
    struct Case {
        const char* direction;
        bool verified;
    } cases[] = {{"1", true}, {"2", false}, {"", false}};
    for (const Case& c : cases) {
        SwipeRecord r = swipe("999", c.direction);
        decide(r);
        EXPECT_EQ(r.resultText == "未知;", c.verified) << c.direction;
    }
    // Only mask 3 also verifies a swipe whose direction is not reported.
    settings.serverVerify = 3;
    SwipeRecord unknownDirection = swipe("999", "");
    decide(unknownDirection);
    EXPECT_EQ(unknownDirection.resultText, "未知;");
}

TEST_F(Decision, ModeBitsDecideAndStore) {
    // Controller result 0 counts as the door opened and 4 as closed; e.g. 3 with 4 decides through
    // bit 1 but lacks bit 4 so stores nothing, while 13 with 0 stores through 8 without deciding.
    struct Case {
        int icMode;
        const char* ctrl;
        bool decided;  // the result text is filled
        bool stored;
    } cases[] = {
        {15, "4", true, true}, {3, "4", true, false}, {13, "0", false, true},
        {1, "0", false, false}, {2, "4", false, false}, {5, "4", true, true},
    };
    for (const Case& c : cases) {
        settings.icProcMode = c.icMode;
        SwipeRecord r = swipe("12345678", "1", c.ctrl);
        DecisionOutcome out = decide(r);
        EXPECT_EQ(!r.resultText.empty(), c.decided) << c.icMode << " " << c.ctrl;
        EXPECT_EQ(out.stored, c.stored) << c.icMode << " " << c.ctrl;
    }
}

TEST_F(Decision, RefusedRepeatsDoNotRenewTheTime) {
    settings.serverVerify = 3;
    settings.notAllowRepeatTime = 5;
    // allowAllIc lets the unlisted card pass, so only the repeat rule can refuse it.
    settings.allowAllIc = true;
    struct Step {
        int secondsAfterFirst;
        bool passed;
    } steps[] = {{0, true}, {3, false}, {7, true}};
    const std::time_t start = actions.clock;
    for (const Step& step : steps) {
        actions.clock = start + step.secondsAfterFirst;
        SwipeRecord r = swipe("12345678");
        EXPECT_EQ(decide(r).passed, step.passed) << step.secondsAfterFirst;
    }
}

// A service that runs for months sees every card of a town once: numbers
// whose window has passed must not stay behind.
TEST(RepeatTimesHeld, NumbersPastTheirWindowAreLetGoButNotThoseWithin) {
    RepeatTimes repeats;
    const int window = 5;
    std::time_t t = 1765500000;

    // A burst within one second: nothing may be let go yet.
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(repeats.allow("burst" + std::to_string(i), t, window));
    EXPECT_EQ(repeats.size(), 3000u);
    // Every 97th burst number is still refused one second before its window ends.
    for (int i = 0; i < 3000; i += 97)
        EXPECT_FALSE(repeats.allow("burst" + std::to_string(i), t + window - 1, window)) << i;

    // A card a second, long after the burst.
    t += window;
    // One card a second; as time moves on, numbers past their window are let go, so the count ends
    // far below the numbers seen.
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(repeats.allow("card" + std::to_string(i), t + i, window)) << i;
    EXPECT_LT(repeats.size(), 3000u) << "far fewer than the 23000 numbers seen";
    const std::time_t last = t + 19999;
    // The last four cards, swiped from last-3 to last, are under 5 s old at last+1; card19995,
    // from last-4, is exactly 5 s old and passes again.
    for (int i = 19996; i < 20000; ++i)
        EXPECT_FALSE(repeats.allow("card" + std::to_string(i), last + 1, window)) << "still within its window " << i;
    EXPECT_TRUE(repeats.allow("card19995", last + 1, window));
    // burst0 was let go long before, so it passes as a new number.
    EXPECT_TRUE(repeats.allow("burst0", last + 1, window));
}

TEST_F(Decision, SecurityCardsSkipTheConditions) {
    // At 07:00 UTC+8 the 08:00 to 18:00 windows and the refusing limits would both stop a card;
    // the security card passes without the limit check being asked.
    settings.timezoneVerify = 3;
    settings.idWindows = {28800, 64800, 28800, 64800};
    settings.limitInTimes = 1;
    actions.limitsAllow = false;
    settings.securityCards = {"110101199003071234"};
    actions.clock = 1765497600 - 8 * 3600 + 7 * 3600;  // 07:00 UTC+8
    SwipeRecord guard = swipe("110101199003071234");
    EXPECT_TRUE(decide(guard).passed);
    EXPECT_TRUE(actions.limitCalls.empty());

    // One digit off, the card is not a security card and is refused by the time window before any
    // limit.
    SwipeRecord other = swipe("110101199003071235");
    EXPECT_FALSE(decide(other).passed);
    EXPECT_EQ(other.resultText, "时段错误;");
}

TEST(TimeWindows, IdentityWindowsIncludingMidnight) {
    // Values are seconds of the day in UTC+8: day is 08:00 to 18:00, night 22:00 to 06:00 across
    // midnight, and an equal begin and end passes the whole day.
    IdTimeWindows day{28800, 64800, 28800, 64800};
    IdTimeWindows night{79200, 21600, 79200, 21600};
    IdTimeWindows whole{3600, 3600, 3600, 3600};
    const std::string id = "110101199003071234";
    struct Case {
        const std::string* card;
        IdTimeWindows windows;
        int hour;
        bool pass;
    } cases[] = {
        {&id, day, 7, false}, {&id, day, 8, true}, {&id, day, 18, true}, {&id, night, 23, true},
        {&id, night, 5, true}, {&id, night, 12, false}, {&id, whole, 12, true},
    };
    for (const Case& c : cases) EXPECT_EQ(idTimeWindowsPass(*c.card, c.hour * 3600, c.windows), c.pass) << c.hour;
    // An eight-digit number is not taken as an identity card, so the windows do not apply to it.
    EXPECT_TRUE(idTimeWindowsPass("12345678", 7 * 3600, day)) << "a proximity card passes";
    // Epoch 0 is 00:00 UTC, which is 08:00, 28800 s, in UTC+8.
    EXPECT_EQ(timeOfDayUtc8(0), 28800);
}

TEST_F(Decision, CountLimitsAndManualInAutoOut) {
    // Only the in limit is set, so the check asked is 1:3600:3:0, and its refusal plays the
    // in-times prompt.
    settings.limitInTimes = 3;
    settings.limitInTime = 3600;
    actions.limitsAllow = false;
    SwipeRecord in = swipe("12345678", "1");
    DecisionOutcome out = decide(in);
    EXPECT_FALSE(out.passed);
    EXPECT_EQ(in.resultText, "次数限制;");
    EXPECT_EQ(actions.prompts.back(), "in.wav");
    EXPECT_EQ(actions.limitCalls.back(), "1:3600:3:0");

    // For the exit a total limit is set; with manual-in allowed the refused exit passes, the
    // manual text is appended and the prompt turns normal.
    settings.limitOutTotalTimes = 10;
    settings.manualInAllowOut = 1;
    actions.manualInAllows = true;
    SwipeRecord out2 = swipe("12345678", "2");
    DecisionOutcome leaving = decide(out2);
    EXPECT_TRUE(leaving.passed) << "manual-in/auto-out turns the refused exit into a pass";
    EXPECT_EQ(out2.resultText, "次数限制;人工放入自动放出;");
    EXPECT_EQ(actions.prompts.back(), "normal.wav");

    // Once a remain limit is set, an In swipe is counted as persons inside first, with only the
    // total of 50.
    settings.limitRemainTimes = 50;
    SwipeRecord inside = swipe("12345678", "1");
    decide(inside);
    EXPECT_EQ(actions.limitCalls.back(), "0:0:0:50") << "persons inside is checked first";
}

TEST_F(Decision, ServerOpenRepeatsWithThePause) {
    // serverOpen 3 has the service open door index 1 with the delay and mark open kind 1.
    settings.serverOpen = 3;
    settings.openDelayMs = 3000;
    SwipeRecord r = swipe("12345678");
    decide(r);
    EXPECT_EQ(actions.events, (std::vector<std::string>{"open 1 3000"}));
    EXPECT_EQ(r.openKind, "1");

    SwipeRecord opened = swipe("12345678", "1", "0");
    actions.events.clear();
    opened.openKind = "0";
    // With controller result 0 the door is already open, so no open is sent.
    decide(opened);
    EXPECT_TRUE(actions.events.empty()) << "the controller opened already";
}

// An identity post that lets two people through on one card.
class TwoTickets : public OnlineChecks {
public:
    // Every identity post is answered with a pass for two tickets, so the door opens once per
    // ticket.
    std::optional<IdentityPostAnswer> identityPost(const SwipeRecord&) override {
        return IdentityPostAnswer{true, "身份证", 2, "欢迎"};
    }
};

TEST_F(Decision, TwoTicketsOpenTwiceWithThePause) {
    settings.serverVerify = 3;
    settings.serverOpen = 3;
    settings.identityPostEnabled = true;
    settings.openDelayMs = 3000;
    TwoTickets tickets;
    SwipeDecision decision(settings, lists, repeats, actions, tickets);
    SwipeRecord r = swipe("110101199003071234");
    EXPECT_TRUE(decision.decide(r).passed);
    // One display, then for each ticket an open followed by a 3500 ms pause, longer than the 3000
    // ms open delay.
    ASSERT_EQ(actions.events.size(), 5u);
    // The card number is shown masked down to its last four digits.
    EXPECT_EQ(actions.events[0], "display 65535|NOT-USED|3|2|0|3|身份证^2忽略^******1234^4忽略^验证成功^欢迎^7忽略^8忽略");
    EXPECT_EQ(std::vector<std::string>(actions.events.begin() + 1, actions.events.end()),
              (std::vector<std::string>{"open 1 3000", "pause 3500", "open 1 3000", "pause 3500"}));
}

TEST_F(Decision, WhiteHitCopiesTheMemoAndValidityDecides) {
    settings.serverVerify = 3;
    lists.publish(ListStore::White, KeySet{"555"});
    // The second field is the memo copied into extraText; the last two bound the entry's validity,
    // checked only with allowEffTime.
    lists.attributes().replace("555", {"name", "memo1", "", "", "", "", "", "2000-01-01 00:00:00", "2001-01-01 00:00:00"});
    SwipeRecord r = swipe("555");
    EXPECT_TRUE(decide(r).passed);
    EXPECT_EQ(r.extraText, "memo1");

    settings.allowEffTime = true;
    SwipeRecord expired = swipe("555");
    EXPECT_FALSE(decide(expired).passed) << "the entry expired in 2001";
    // Turning fillNbr2Memo off stops the memo copy.
    settings.fillNbr2Memo = false;
    settings.allowEffTime = false;
    SwipeRecord plain = swipe("555");
    decide(plain);
    EXPECT_EQ(plain.extraText, "");
}

TEST_F(Decision, PresenceFoldersFollowTheDirection) {
    settings.enableCountIn = true;
    // With counting in on, In and Out swipes mark presence, while a swipe with no direction marks
    // nothing.
    SwipeRecord in = swipe("12345678", "1"), out = swipe("12345678", "2"), none = swipe("12345678", "");
    decide(in);
    decide(out);
    decide(none);
    EXPECT_EQ(actions.events, (std::vector<std::string>{"presence 1 12345678", "presence 2 12345678"}));
}

TEST_F(Decision, LocalCardIsAlwaysStoredWithoutADoor) {
    settings.serverVerify = 3;
    settings.timezoneVerify = 3;
    lists.publish(ListStore::Black, KeySet{"110101199003071234"});
    SwipeRecord black = swipe("110101199003071234", "");
    SwipeDecision decision(settings, lists, repeats, actions, online);
    // A local card is stored even when refused, and no door call is made.
    DecisionOutcome out = decision.decideLocalCard(black);
    EXPECT_FALSE(out.passed);
    EXPECT_TRUE(out.stored);
    EXPECT_EQ(black.resultText, "黑名单;");

    lists.publish(ListStore::White, KeySet{"220101199003071234"});
    settings.limitInTimes = 1;
    settings.keyIn = "进";
    actions.limitsAllow = false;
    SwipeRecord white = swipe("220101199003071234", "1");
    out = decision.decideLocalCard(white);
    // The limit refusal is appended after the white pass, yet the prompt stays normal and no event
    // is recorded.
    EXPECT_EQ(white.resultText, "正常;次数限制;");
    EXPECT_EQ(out.prompt, "normal.wav");
    EXPECT_EQ(actions.limitCalls.back(), "1:0:1:0") << "counted by the stored direction digit, not the keyword";
    EXPECT_TRUE(actions.events.empty());
}

// One swipe through both shapes of the pipeline: the controller's swipe and
// the desk card differ only where their shapes say so.
TEST_F(Decision, ControllerSwipeAndDeskCardOverTheExitLimit) {
    // Both shapes meet the same exit limit, turned into a pass by manual-in and asked as 2:0:1:0.
    settings.serverVerify = 3;
    settings.limitOutTimes = 1;
    settings.manualInAllowOut = 1;
    settings.serverOpen = 3;
    lists.publish(ListStore::White, KeySet{"220101199003071234"});
    lists.attributes().setDatabaseValues("220101199003071234", "贵宾", "m15", "m9");
    actions.limitsAllow = false;
    actions.manualInAllows = true;
    struct Case {
        const PipelineShape* shape;
        bool passed;
        const char* result;
        const char* openKind;
        std::vector<std::string> events;
    } cases[] = {
        {&kControllerSwipe, true, "正常;贵宾;次数限制;人工放入自动放出;", "1", {"open 1 3000"}},
        {&kDeskCard, false, "正常;次数限制;人工放入自动放出;", "", {}},
    };
    for (const Case& c : cases) {
        actions.events.clear();
        SwipeRecord r = swipe("220101199003071234", "2");
        SwipeDecision decision(settings, lists, repeats, actions, online);
        const DecisionOutcome out = decision.run(r, *c.shape);
        EXPECT_EQ(out.passed, c.passed) << c.result;
        EXPECT_TRUE(out.stored);
        EXPECT_EQ(out.prompt, "normal.wav");
        EXPECT_EQ(r.resultText, c.result);
        EXPECT_EQ(r.openKind, c.openKind) << c.result;
        EXPECT_EQ(actions.events, c.events) << c.result;
        EXPECT_EQ(actions.limitCalls.back(), "2:0:1:0");
    }
}

}  // namespace

namespace {

// The steps' DEBUG lines are written only with verbose logging on.
// The trace leaves through the actions: the white chain's lines for every
// kind of swipe, the steps' lines only for a controller's. The service writes
// them as DEBUG lines (verbose only), so each must begin with the prefix.
TEST_F(Decision, TraceGoesThroughTheActions) {
    settings.serverVerify = 3;
    settings.notAllowRepeatTime = 60;
    lists.publish(ListStore::White, KeySet{"111"});
    const std::string stepLine = "DEBUG：需要服务器黑白名单验证\n";
    struct Case {
        const char* what;
        bool desk;
        std::time_t later;  // seconds after the case before
        const char* chainLine;
        bool steps;
    } cases[] = {
        {"controller swipe", false, 0, "DEBUG：白名单中有当前卡号，验证通过\n", true},
        {"again within the window", false, 10, "DEBUG：60秒内不允许重复刷卡，验证失败\n", true},
        {"desk card after it", true, 61, "DEBUG：白名单中有当前卡号，验证通过\n", false},
    };
    for (const Case& c : cases) {
        actions.traced.clear();
        // The clock advances by sums: the second swipe is 10 s after the first, inside the 60 s
        // window, and the desk card comes 71 s after the first.
        actions.clock += c.later;
        SwipeRecord r = swipe("111");
        SwipeDecision decision(settings, lists, repeats, actions, online);
        c.desk ? decision.decideLocalCard(r) : decision.decide(r);
        const auto count = [&](const std::string& line) {
            return std::count(actions.traced.begin(), actions.traced.end(), line);
        };
        EXPECT_EQ(count(c.chainLine), 1) << c.what;
        EXPECT_EQ(count(stepLine), c.steps ? 1 : 0) << c.what;
        // Every trace line must start with the DEBUG prefix and end in a newline.
        for (const std::string& line : actions.traced)
            EXPECT_TRUE(line.rfind("DEBUG：", 0) == 0 && line.back() == '\n') << c.what << ": " << line;
    }
}

TEST(WorkingMode, WindowsOfTheDay) {
    WorkingModeWindows w;
    // Window 1 covers 08:00 to 18:00 with mode 1; outside it, window 2 is used only when it names
    // a mode, and mode 3 after that.
    w.begin1 = 28800, w.end1 = 64800, w.mode1 = 1, w.mode3 = 2;
    // window 2 keeps its default (the whole day) but names no mode, so it does not count
    EXPECT_EQ(workingModeAt(12 * 3600, w), 1);
    EXPECT_EQ(workingModeAt(20 * 3600, w), 2);
    w.mode2 = 5;
    EXPECT_EQ(workingModeAt(20 * 3600, w), 5) << "window 2 with a mode comes before mode 3";
    w.mode2 = -1;
    w.mode3 = -1;
    // With no mode named anywhere outside window 1, -1 comes back, meaning nothing is sent.
    EXPECT_EQ(workingModeAt(20 * 3600, w), -1);
    EXPECT_EQ(workingModeAt(12 * 3600, WorkingModeWindows{}), -1) << "nothing is sent with the defaults";
}

}  // namespace

#include <filesystem>

#include "service/swipe/service_actions.h"
#include "tests/support/run_folder.h"
#include "utility/log/time_text.h"
#include "utility/text/file_name.h"

using namespace tolvane::limits;
using namespace tolvane::swipe;
using namespace tolvane::transport;

namespace {

// Through the service's actions the trace reaches the run log in verbose mode
// only, the steps' lines and the white chain's alike.
TEST(DecisionLog, StepLinesOnlyWhenVerbose) {
    // Same rules as the trace test, but the real ServiceActions write to a RunFolder's log.
    DecisionSettings settings;
    settings.serverVerify = 3;
    settings.notAllowRepeatTime = 60;
    settings.enableCountIn = false;
    ListStore lists;
    lists.publish(ListStore::White, KeySet{"12345678"});
    OnlineChecks online;
    PassLimits limits(PassLimitQueries{}, 0);
    for (const bool verbose : {false, true}) {
        RunFolder run;
        RepeatTimes repeats;
        // Verbosity is global, so it is set back to false after each round to leave the following
        // tests unaffected.
        setVerbose(verbose);
        // The second is refused by the repeat rule.
        for (int swipe = 0; swipe < 2; ++swipe) {
            ServiceActions actions(limits, nullptr, ReplyTarget{}, 0);
            SwipeRecord r = SwipeRecord::blank();
            r.cardNo = "12345678";
            r.report.direction = "1";
            // A new ServiceActions per swipe shares repeats, so the second swipe is refused and
            // writes the repeat line.
            SwipeDecision(settings, lists, repeats, actions, online).decide(r);
        }
        setVerbose(false);
        const std::string log = run.logText();
        // All four lines must appear in the log when verbose and none when not.
        for (const char* line : {"DEBUG：开始默认同步消息处理函数\n", "DEBUG：保存记录\n",
                                 "DEBUG：白名单中有当前卡号，验证通过\n", "DEBUG：60秒内不允许重复刷卡，验证失败\n"})
            EXPECT_EQ(log.find(line) != std::string::npos, verbose) << line << log;
    }
}

TEST(PresenceFolders, EnteringKeepsLeavingDrops) {
    RunFolder run;
    PassLimits limits(PassLimitQueries{}, 0);
    ServiceActions actions(limits, nullptr, ReplyTarget{}, 0);
    // Entering creates stat/manIn-<today>/<card> as a folder, named in the internal encoding and
    // converted with fsName.
    const std::string folder = fsName("stat/manIn-" + timeText("%Y%m%d", false) + "/12345678");
    actions.markPresence(Direction::In, "12345678");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    actions.markPresence(Direction::Out, "12345678");
    EXPECT_FALSE(std::filesystem::exists(folder));
    // A card text that climbs out of the day folder must create nothing at stat/escape.
    actions.markPresence(Direction::In, "../escape");
    EXPECT_FALSE(std::filesystem::exists(fsName("stat/escape")));
}

// Marks handed to the marker's thread are applied in their order, and all of
// them by the time the marker is gone (the service's stop).
TEST(PresenceFolders, MarkerAppliesEveryMarkInOrder) {
    RunFolder run;
    const std::string day = "stat/manIn-" + timeText("%Y%m%d", false);
    struct Mark {
        int direction;
        const char* card;
    };
    // The final state of each card depends on the order of its marks, so marks applied out of
    // order would leave a wrong folder.
    const Mark marks[] = {
        {1, "10000001"}, {2, "10000001"},                    // in and out: gone
        {1, "10000002"}, {2, "10000002"}, {1, "10000002"},   // back in: there
        {2, "10000003"}, {1, "10000003"},                    // out first (never in), then in: there
        {1, "10000004"}, {1, "10000004"},                    // twice in: there
    };
    {
        // Leaving this scope destroys the marker, which must have applied every pending mark
        // before the folders are checked.
        PresenceMarker marker;
        PassLimits limits(PassLimitQueries{}, 0);
        for (int round = 0; round < 200; ++round) {
            for (const Mark& m : marks) {
                // A fresh ServiceActions for each mark, all routed through the one marker, like
                // separate swipes.
                ServiceActions actions(limits, nullptr, ReplyTarget{}, 0);
                actions.markPresenceThrough(&marker);
                actions.markPresence(m.direction == 1 ? Direction::In : Direction::Out, m.card);
            }
        }
    }
    const std::pair<const char*, bool> expected[] = {
        {"10000001", false}, {"10000002", true}, {"10000003", true}, {"10000004", true}};
    for (const auto& [card, inside] : expected)
        EXPECT_EQ(std::filesystem::is_directory(fsName(day + "/" + card)), inside) << card;
}

}  // namespace
