/*
 * Checks how a swipe record picks its direction, names its open kind and direction, renders its
 * tab-separated line and forms its receive time. Direction takes a reported code when present and
 * otherwise searches the info text for the configured in and out words.
 */
#include "utility/record/swipe_record.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

TEST(SwipeRecordDirection, ReportedCodeFirstThenKeywords) {
    struct Case {
        const char* direction;
        const char* info;
        int expected;
    } cases[] = {
        {"1", "东门出口", 1}, {"2", "", 2}, {"", "东门出口-1.2.3.4:5", 2}, {"", "东门进口", 1},
        {"", "进出通道", 2},  // out wins when both appear
        {"", "大厅", 0},
        // Reported codes read as atoi reads them; a reported text never falls back to the keywords.
        {"0", "东门出口", 0}, {"12", "", 12}, {" 2", "", 2}, {"-1", "", -1}, {"x", "东门出口", 0},
    };
    for (const Case& c : cases) {
        SwipeRecord r;
        r.report.direction = c.direction;
        r.info = c.info;
        EXPECT_EQ(directionOf(r, "进", "出"), c.expected) << "[" << c.direction << "] " << c.info;
    }
    SwipeRecord r;
    r.info = "进出";
    // With empty keywords nothing matches, even though the text has both words.
    EXPECT_EQ(directionOf(r, "", ""), 0) << "no keywords configured";
    EXPECT_EQ(directionText(1), "进");
    EXPECT_EQ(directionText(2), "出");
    EXPECT_EQ(directionText(0), "未知");
}

TEST(SwipeRecordTexts, OpenKindAndRendering) {
    EXPECT_EQ(openKindText("0"), "设备自动开门");
    EXPECT_EQ(openKindText("9"), "未开门");
    EXPECT_EQ(openKindText(""), "服务未开门");

    SwipeRecord r;
    // Stamping fills recvTimeText, whose length tells where the name field starts.
    r.stampReceiveTime(0);
    r.name = "张三";
    r.cardNo = "123";
    r.report.chipSerial = "deadbeef";
    std::string line = r.renderText();
    // 20 tabs make 21 fields. The line ends with an empty last field and a newline, with the chip
    // serial just before it.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 20);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.substr(r.recvTimeText.size(), 6), "\t张三\t");
    EXPECT_NE(line.find("\tdeadbeef\t\n"), std::string::npos);
}

TEST(SwipeRecordTexts, ReceiveTimeForms) {
    // A default record has year 1900 and is not valid. blank() stamps a time, giving a
    // 19-character text and a 14-character compact form that begins with the year.
    SwipeRecord fresh;
    EXPECT_EQ(fresh.recvTime.year, 1900);
    EXPECT_FALSE(fresh.valid);
    SwipeRecord blank = SwipeRecord::blank();
    EXPECT_TRUE(blank.valid);
    EXPECT_EQ(blank.recvTimeText.size(), 19u);
    EXPECT_EQ(blank.recvTimeCompact.size(), 14u);
    EXPECT_EQ(blank.recvTimeCompact.substr(0, 4), std::to_string(blank.recvTime.year));
}

}  // namespace
