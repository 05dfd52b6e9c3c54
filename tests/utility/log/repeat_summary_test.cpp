// The same complaint about bad input: written once, then counted and
// summarised at most once per interval.

#include "utility/log/repeat_summary.h"

#include <gtest/gtest.h>

#include "tests/support/run_folder.h"

namespace {

TEST(RepeatSummary, WritesTheFirstThenCountsPerInterval) {
    RunFolder run;
    RepeatSummary summary("坏数据");
    const struct {
        std::time_t now;
        bool full;                // allow() says: write the complaint
        const char* summaryLine;  // written by this call, or null
    } steps[] = {
        {1000, true, nullptr},  {1001, false, nullptr}, {1030, false, nullptr},
        {1059, false, nullptr},
        {1060, false, "坏数据…(重复4次)\n"},  // the interval ran out while it kept coming
        {1070, false, nullptr},
        {1200, false, "坏数据…(重复2次)\n"},  // still held back: counted, not written in full
        {1400, true, nullptr},                // quiet for an interval: written in full again
        {1400, false, nullptr},
    };
    int lines = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.now);
        EXPECT_EQ(summary.allow(step.now), step.full);
        if (step.summaryLine) {
            EXPECT_EQ(run.log().count(step.summaryLine), 1);
            ++lines;
        }
        EXPECT_EQ(run.log().count("坏数据…"), lines);
    }
}

TEST(RepeatSummary, FlushWritesDueCountsAndAllAtTheStop) {
    RunFolder run;
    RepeatSummary first("甲"), second("乙");
    first.allow(1000);
    first.allow(1001);
    second.allow(1000);
    flushRepeatSummaries(1010, false);
    EXPECT_EQ(run.log().count("…(重复"), 0) << "nothing due yet";
    flushRepeatSummaries(1060, false);
    EXPECT_EQ(run.log().count("甲…(重复1次)\n"), 1);
    EXPECT_EQ(run.log().count("乙…"), 0) << "nothing held back";

    first.allow(1061);
    flushRepeatSummaries(1062, true);
    EXPECT_EQ(run.log().count("甲…(重复1次)\n"), 2);
    flushRepeatSummaries(1063, true);
    EXPECT_EQ(run.log().count("甲…"), 2) << "a count is written once";
}

}  // namespace
