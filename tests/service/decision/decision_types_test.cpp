// The typed values of the decision and the choices made from them.

#include "service/decision/decision_types.h"

#include <gtest/gtest.h>

#include "service/decision/swipe_decision.h"

using namespace tolvane::decision;

namespace {

// The keywords themselves are directionOf's; here only what becomes of its number.
TEST(SwipeDirections, OnlyOneAndTwoHaveAWay) {
    // With no keywords given, only the reported digits 1 and 2 have a way; any other text, the
    // empty one included, is Unknown.
    const std::pair<const char*, Direction> cases[] = {
        {"1", Direction::In}, {"2", Direction::Out}, {"0", Direction::Unknown}, {"3", Direction::Unknown},
        {"", Direction::Unknown}};
    for (const auto& [reported, expected] : cases) {
        SwipeRecord r = SwipeRecord::blank();
        r.report.direction = reported;
        EXPECT_EQ(swipeDirection(r, "", ""), expected) << "[" << reported << "]";
    }
    SwipeRecord keyword = SwipeRecord::blank();
    // With no reported direction the info text is matched against the keywords passed, and here it
    // holds the out keyword.
    keyword.info = "东门出口-东门出口";
    EXPECT_EQ(swipeDirection(keyword, "入口", "出口"), Direction::Out);
}

TEST(DirectionMasks, UnknownDirectionOnlyUnderMask3) {
    const Direction in = Direction::In, out = Direction::Out, unknown = Direction::Unknown;
    // From the rows: mask bit 1 covers In, bit 2 covers Out, and only the full mask 3 also covers
    // Unknown; mask 0 covers nothing.
    struct Case {
        int mask;
        Direction direction;
        bool covers;
    } cases[] = {{0, in, false}, {1, in, true},       {1, out, false},     {2, out, true},     {2, in, false},
                 {3, in, true},  {3, out, true},      {1, unknown, false}, {2, unknown, false}, {3, unknown, true}};
    for (const Case& c : cases)
        EXPECT_EQ(maskCovers(c.mask, c.direction), c.covers) << c.mask << "/" << static_cast<int>(c.direction);
}

TEST(CountedPassages, BindTheDigitsTheStoredDirectionColumnHolds) {
    // These digits are the values of the stored direction column, so each enum must keep its
    // digit.
    EXPECT_STREQ(countedPassagesText(CountedPassages::PersonsInside), "0");
    EXPECT_STREQ(countedPassagesText(CountedPassages::In), "1");
    EXPECT_STREQ(countedPassagesText(CountedPassages::Out), "2");
}

TEST(ProcessModes, DecideAndStoreBitsByWhetherTheDoorIsOpen) {
    // From the rows: bit 1 decides with the door closed, bit 2 with it opened, bit 4 stores when
    // closed and bit 8 when opened; e.g. 13 = 8+4+1 with the door opened stores through 8 but does
    // not decide, since it lacks 2.
    struct Case {
        int bits;
        bool opened, decides, stores;
    } cases[] = {
        {15, false, true, true}, {15, true, true, true},  {1, false, true, false}, {1, true, false, false},
        {2, true, true, false},  {4, false, false, true}, {8, true, false, true},  {13, true, false, true},
    };
    for (const Case& c : cases) {
        const ProcessMode mode(c.bits);
        EXPECT_EQ(mode.decides(c.opened), c.decides) << c.bits << (c.opened ? " opened" : " closed");
        EXPECT_EQ(mode.stores(c.opened), c.stores) << c.bits << (c.opened ? " opened" : " closed");
    }
}

TEST(PassLimitChoice, PersonsInsideFirstThenTheSwipesDirection) {
    // The remain limit applies only to an In swipe with personsInside allowed and is counted as
    // PersonsInside; otherwise the direction picks the In or Out limits, only when one of their
    // counts is set, and Unknown gets none.
    struct Case {
        int remain, inTimes, inTotal, outTimes, outTotal;
        Direction direction;
        bool personsInside;
        std::optional<CountedPassages> counted;
        int cardLimit, totalLimit;
    } cases[] = {
        {0, 0, 0, 0, 0, Direction::In, true, std::nullopt, 0, 0},
        {50, 3, 0, 0, 0, Direction::In, true, CountedPassages::PersonsInside, 0, 50},
        {50, 3, 0, 0, 0, Direction::In, false, CountedPassages::In, 3, 0},  // the desk card never
        {50, 0, 0, 0, 0, Direction::Out, true, std::nullopt, 0, 0},
        {0, 0, 9, 0, 0, Direction::In, true, CountedPassages::In, 0, 9},
        {0, 3, 0, 0, 0, Direction::Out, true, std::nullopt, 0, 0},
        {0, 0, 0, 4, 7, Direction::Out, true, CountedPassages::Out, 4, 7},
        {0, 3, 3, 4, 7, Direction::Unknown, true, std::nullopt, 0, 0},
    };
    int row = 0;
    for (const Case& c : cases) {
        DecisionSettings s;
        s.limitRemainTimes = c.remain;
        s.limitInTime = 3600, s.limitInTimes = c.inTimes, s.limitInTotalTimes = c.inTotal;
        s.limitOutTime = 60, s.limitOutTimes = c.outTimes, s.limitOutTotalTimes = c.outTotal;
        const std::optional<PassLimit> limit = passLimitFor(s, c.direction, c.personsInside);
        ++row;
        ASSERT_EQ(limit.has_value(), c.counted.has_value()) << "row " << row;
        if (!limit) continue;
        EXPECT_EQ(limit->counted, *c.counted) << "row " << row;
        EXPECT_EQ(limit->cardLimit, c.cardLimit) << "row " << row;
        EXPECT_EQ(limit->totalLimit, c.totalLimit) << "row " << row;
        // The window follows the counted kind: none for PersonsInside, else the in or out time set
        // above.
        const int window = limit->counted == CountedPassages::PersonsInside ? 0
                           : limit->counted == CountedPassages::In          ? 3600
                                                                            : 60;
        EXPECT_EQ(limit->windowSeconds, window) << "row " << row;
    }
}

}  // namespace
