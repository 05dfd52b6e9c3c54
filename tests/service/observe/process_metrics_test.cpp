/*
 * Checks parseProcessStat on /proc stat lines. Fields are counted from the last closing
 * parenthesis, so a command name holding spaces or parentheses cannot shift them, while text with
 * no parenthesis, or cut short, parses to nothing.
 */
#include "service/observe/process_metrics.h"

#include <gtest/gtest.h>
#include <string>

using namespace tolvane::observe;

namespace {

// A command name with spaces and parentheses must not shift the fields.
TEST(ProcessStatParse, FieldsCountFromTheLastParenthesis) {
    // Counting the pid as field 1, utime 250 and stime 75 are fields 14 and 15, starttime 4242 is
    // 22, vsize 123456789 is 23 and rss 2048 is 24.
    const std::string tail = " S 1 2 3 0 -1 4194560 100 0 0 0 250 75 0 0 20 0 9 0 4242 123456789 2048 "
                             "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
    const struct {
        const char* what;
        std::string text;
        bool parsed;
    } cases[] = {
        {"plain name", "1234 (tolvane)" + tail, true},
        {"name with spaces and parentheses", "1234 (a) b (c))" + tail, true},
        {"no parenthesis", "1234 tolvane" + tail, false},
        {"cut short", "1234 (tolvane) S 1 2 3", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const std::optional<ProcessStat> stat = parseProcessStat(c.text);
        ASSERT_EQ(stat.has_value(), c.parsed) << c.what;
        if (!stat) continue;
        // Both names yield the same values, which proves the count starts after the last ')'.
        EXPECT_EQ(stat->userTicks, 250u) << c.what;
        EXPECT_EQ(stat->systemTicks, 75u) << c.what;
        EXPECT_EQ(stat->startTicks, 4242u) << c.what;
        EXPECT_EQ(stat->virtualBytes, 123456789u) << c.what;
        EXPECT_EQ(stat->residentPages, 2048) << c.what;
    }
}

}  // namespace
