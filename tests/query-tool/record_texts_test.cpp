// The texts of the record list: titles, derived texts, details, statistics.

#include "query-tool/model/record_texts.h"

#include <gtest/gtest.h>

#include "tests/query-tool/record_database.h"

namespace {

// Checks the texts the record list is built from: column titles and widths, the cells of one row,
// the details text, and the pass statistics with their summary line. Each test starts from a
// record made by swipe with a time and a number, then overwrites only the fields under test.
// Expectations for untouched fields therefore come from what swipe fills in. The settings passed
// to listRow and detailsText hold, in order, the entry keyword, the exit keyword and a flag that
// swaps some labels.
TEST(ListColumns, AliasPiecesReplaceOnlyTheirOwnNonEmptyPosition) {
    const std::vector<ListColumn> plain = listColumns({}, false);
    // listColumns returns kListColumnCount entries for no pieces here, and below for three pieces
    // and for thirty pieces. The titles and widths of this plain list are what the later steps
    // compare against.
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(kListColumnCount));
    EXPECT_EQ(plain[6].title, "证件号码");
    EXPECT_EQ(plain[1].widthDialogUnits, 250);

    // Only the third piece is non-empty, so only column 2 takes it. The empty pieces before it
    // leave their columns' titles as they were, and no piece changes any width.
    const std::vector<ListColumn> aliased = listColumns({"", "", "Name"}, false);
    for (int i = 0; i < kListColumnCount; ++i) {
        const std::size_t c = static_cast<std::size_t>(i);
        EXPECT_EQ(aliased[c].title, i == 2 ? "Name" : plain[c].title) << "column " << i;
        EXPECT_EQ(aliased[c].widthDialogUnits, plain[c].widthDialogUnits);
    }
    // Setting the second argument to true changes column 3's title even when no pieces are given.
    EXPECT_EQ(listColumns({}, true)[3].title, "单位");
    // Thirty pieces is more than there are columns. The extra pieces are dropped rather than
    // adding columns.
    EXPECT_EQ(listColumns(std::vector<std::string>(30, "x"), false).size(), plain.size()) << "extra pieces ignored";
}

TEST(ListRow, DerivedTexts) {
    // Each case gives the raw fields and the texts expected in columns 12 to 14. With an empty
    // direction code, the direction comes from matching info against the keywords. Info holding
    // the exit keyword reads as code 2, even if it also holds the entry keyword. Info holding only
    // the entry keyword reads as code 1. With no entry keyword set, info lacking the exit keyword
    // gives the unknown text. A code such as 3 wins over the keywords. openKind 7 and an empty
    // openKind share one text, and an empty ctrlResult gives the unknown result text.
    struct Case {
        std::string openKind, ctrlResult, direction, info, keyIn, keyOut;
        std::string openText, resultText, directionText;
    };
    const std::vector<Case> cases = {
        {"0", "0", "1", "", "", "", "设备自动开门", "成功", "进"},
        {"1", "", "2", "", "", "", "服务自动开门", "未知", "出"},
        {"2", "0", "", "东门入口", "入口", "出口", "手动开门", "成功", "进"},
        {"9", "0", "", "东门出口", "入口", "出口", "未开门", "成功", "出"},
        {"7", "0", "", "入口出口", "入口", "出口", "服务未开门", "成功", "出"},  // both keywords: exit
        {"", "0", "", "东门入口", "", "出口", "服务未开门", "成功", "未知"},     // no key-in set
        {"1", "0", "", "东门", "入口", "出口", "服务自动开门", "成功", "未知"},
        {"1", "0", "3", "东门入口", "入口", "", "服务自动开门", "成功", "未知"},  // a code wins over the keywords
    };
    for (const Case& c : cases) {
        SwipeRecord r = swipe("2026-12-12 08:00:00", "990000199001010011");
        r.openKind = c.openKind;
        r.report.ctrlResult = c.ctrlResult;
        r.report.direction = c.direction;
        r.info = c.info;
        const std::vector<std::string> row = listRow(r, {c.keyIn, c.keyOut, false});
        ASSERT_EQ(row.size(), static_cast<std::size_t>(kListColumnCount));
        EXPECT_EQ(row[12], c.openText) << c.openKind;
        EXPECT_EQ(row[13], c.resultText);
        EXPECT_EQ(row[14], c.directionText) << c.info << " " << c.direction;
    }
}

TEST(ListRow, ColumnsInListOrder) {
    const SwipeRecord r = swipe("2026-12-12 08:00:00", "990000199001010011", "王五");
    const std::vector<std::string> row = listRow(r, {});
    EXPECT_EQ(row[0], "2026-12-12 08:00:00");
    EXPECT_EQ(row[1], r.info);
    EXPECT_EQ(row[2], "王五");
    EXPECT_EQ(row[3], r.birthDate);
    EXPECT_EQ(row[4], r.gender);
    EXPECT_EQ(row[5], r.ethnicGroup);
    EXPECT_EQ(row[kNumberColumn], "990000199001010011");
    EXPECT_EQ(row[7], r.address);
    // Column 11 copies resultText as it stands, while column 13 holds the text derived from
    // ctrlResult.
    EXPECT_EQ(row[11], r.resultText);
    EXPECT_EQ(row[17], r.extraText);
    EXPECT_EQ(row[18], r.report.listCategory);
    EXPECT_EQ(row[19], r.report.listContact);
}

TEST(DetailsText, LinesSeparatedByCrLfWithoutATrailingBreak) {
    SwipeRecord r = swipe("2026-12-12 08:00:00", "990000199001010011");
    r.report.direction = "";
    r.info = "东门出口";
    r.openKind = "9";
    // The direction code is emptied, so the direction line comes from the exit keyword in info.
    // openKind 9 gives the same text as in the row test. Name and birthday share a line two spaces
    // apart, as do gender and ethnic group. The verification line takes whatever verificationText
    // returns, so its wording is not fixed here.
    const std::string expected =
        "时间：2026-12-12 08:00:00\r\n"
        "姓名：张三  生日：1990-01-01\r\n"
        "性别：男  民族：汉\r\n"
        "地址：北京市东城区某街1号\r\n"
        "号码：990000199001010011\r\n"
        "发证机关：北京市公安局\r\n"
        "生效时间：20200101 到 长期\r\n"
        "设备信息：东门出口\r\n"
        "远程开门：未开门\r\n"
        "设备验证结果：" + verificationText("0") + "\r\n"
        "方向：出\r\n"
        "读头：1\r\n"
        "门号：1\r\n"
        "备注：备注\r\n"
        "类别：访客\r\n"
        "相关联系人：李四";
    EXPECT_EQ(detailsText(r, {"入口", "出口", false}), expected);
    // With the flag set, the label in front of the birth-date value changes while the value itself
    // stays. This matches the column 3 title change.
    const std::string asOrg = detailsText(r, {"入口", "出口", true});
    EXPECT_NE(asOrg.find("姓名：张三  部门：1990-01-01\r\n"), std::string::npos);
}

TEST(PassStatistics, CountsSuccessesByDirectionAndDistinctPersons) {
    // at builds a record for one person number with a controller result, a reported direction code
    // and the device info. decided also fills resultText with the host's items and fixes direction
    // 1.
    auto at = [](const std::string& number, const std::string& result, const std::string& direction,
                 const std::string& info) {
        SwipeRecord r = swipe("2026-12-12 08:00:00", number);
        r.report.ctrlResult = result;
        r.report.direction = direction;
        r.info = info;
        return r;
    };
    auto decided = [&](const std::string& number, const std::string& result, const std::string& hostItems) {
        SwipeRecord r = at(number, result, "1", "");
        r.resultText = hostItems;
        return r;
    };
    struct Case {
        const char* what;
        std::vector<SwipeRecord> records;
        // Fields in the order the summary line prints them: total, successes, failures, entries,
        // exits, distinct persons entering, distinct persons leaving. In the second case, A's
        // three successes at an entry device count three entries but one person, and B's result 5
        // adds only a failure. In the host case, A succeeds on its host items despite controller
        // 4, and E succeeds on controller 0 under the same host text as D. B and C fail on their
        // host items though the controller said 0, and D fails on controller 4.
        PassStatistics expected;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {0, 0, 0, 0, 0, 0, 0}},
        {"three passes of one person at an entry device and one failure",
         {at("A", "0", "", "东门进"), at("A", "0", "", "东门进"), at("A", "0", "", "东门进"), at("B", "5", "", "东门进")},
         {4, 3, 1, 3, 0, 1, 0}},
        {"a device without a direction counts as exit", {at("A", "0", "", "大厅"), at("B", "0", "", "大厅")},
         {2, 2, 0, 0, 2, 0, 2}},
        {"the reported direction wins over the device text",
         {at("A", "0", "2", "东门进"), at("B", "0", "1", "东门出"), at("B", "0", "1", "东门出")},
         {3, 3, 0, 2, 1, 1, 1}},
        {"only \"0\" is a success; an empty result is a failure", {at("A", "", "1", ""), at("A", "00", "1", "")},
         {2, 0, 2, 0, 0, 0, 0}},
        {"both words: exit", {at("A", "0", "", "进出口")}, {1, 1, 0, 0, 1, 0, 1}},
        {"the host's verdict where it decided, the controller's otherwise",
         {decided("A", "4", "正常;"), decided("B", "0", "黑名单;"), decided("C", "0", "正常;时段错误;"),
          decided("D", "4", "无"), decided("E", "0", "无")},
         {5, 2, 3, 2, 0, 2, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(passStatistics(c.records), c.expected) << c.what;
}

TEST(PassStatistics, SummaryLine) {
    // The seven numbers fill the text in field order: total 4, 3 successes, 1 failure, 3 entries,
    // 0 exits, 1 person in, 0 out. The rest of the line is fixed.
    EXPECT_EQ(statisticsLine({4, 3, 1, 3, 0, 1, 0}),
              "共有4条记录(其中成功=3条,失败=1条。成功小计：进人次=3,出人次=0,进人数=1,出人数=0)，"
              "选中记录查看详细信息，双击记录打开头像原文件");
}

}  // namespace
