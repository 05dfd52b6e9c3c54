/*
 * Checks effectiveVerdict, which turns a record's semicolon-separated result items and the
 * controller's result code into a pass flag and a reason code. When the host left no items, or
 * only 无, the controller's numeric code decides. Codes outside the table or not numeric give
 * unknown. Otherwise the first item gives the verdict, and later items can refuse or let through.
 */
#include "utility/record/swipe_verdict.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// A blank record carrying only the two inputs under test.
SwipeRecord recordWith(const char* resultText, const char* controllerResult) {
    SwipeRecord r = SwipeRecord::blank();
    r.resultText = resultText;
    r.report.ctrlResult = controllerResult;
    return r;
}

// The host's items decide where there are any; a swipe the host let through
// unchecked ("无") carries the controller's own verdict, which the metrics and
// the stream used to report as a pass.
TEST(SwipeVerdict, HostItemsFirstThenTheControllersResult) {
    const struct {
        const char* what;
        const char* resultText;
        const char* controllerResult;
        bool passed;
        const char* reasonCode;
    } cases[] = {
        {"host did not decide, controller opened", "无", "0", true, "ok"},
        {"host did not decide, controller: no permission", "无", "4", false, "not_in_list"},
        {"host did not decide, controller: time window", "无", "2", false, "time_window"},
        {"host did not decide, controller: over count", "无", "3", false, "count_limit"},
        {"host did not decide, controller: anti-passback", "无", "11", false, "antipassback"},
        {"host did not decide, controller: black list", "无", "33", false, "blacklisted"},
        {"not processed at all, controller refused", "", "4", false, "not_in_list"},
        {"controller code past the table", "无", "99", false, "unknown"},
        {"controller code not a number", "无", "x", false, "unknown"},
        {"white list wins over the controller's refusal", "正常;", "4", true, "ok"},
        {"white list with a memo", "正常;VIP;", "4", true, "ok"},
        {"black list with a memo", "黑名单;访客;", "0", false, "blacklisted"},
        {"unknown person", "未知;", "0", false, "not_in_list"},
        {"listed, then outside its hours", "正常;时段错误;", "0", false, "time_window"},
        {"listed, then over its count", "正常;次数限制;", "0", false, "count_limit"},
        {"refused exit let out after a manual entry", "未知;人工放入自动放出;", "4", true, "manual_in_auto_out"},
        {"a memo that only contains a verdict word", "正常;黑名单用户;", "4", true, "ok"},
    };
    // Items are matched whole: a memo that contains a verdict word leaves the outcome to the first
    // item, while a manual-entry item lets an unknown person through.
    for (const auto& c : cases) {
        const SwipeVerdict v = effectiveVerdict(recordWith(c.resultText, c.controllerResult));
        EXPECT_EQ(v.passed, c.passed) << c.what;
        EXPECT_STREQ(v.reasonCode, c.reasonCode) << c.what;
    }
}

}  // namespace
