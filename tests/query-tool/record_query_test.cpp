// The query against a real SQLite database filled by the service's insert.

#include "query-tool/model/record_query.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "query-tool/model/query_settings.h"
#include "tests/query-tool/record_database.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class RecordQuery : public ::testing::Test {
protected:
    // The settings are reread from the config file for each request, and the range comes from
    // dayRange.
    QueryRequest request(const CalendarDay& first, const CalendarDay& last, const std::string& name = "",
                         const std::string& number = "") {
        const QuerySettings settings = loadQuerySettings(db.configPath());
        QueryRequest r;
        r.databaseIndex = settings.databaseIndex;
        r.loadSql = settings.loadSql;
        r.range = dayRange(first, last);
        r.nameFilter = name;
        r.numberFilter = number;
        return r;
    }
    // Card numbers in the order the query returned them.
    static std::vector<std::string> numbers(const QueryOutcome& outcome) {
        std::vector<std::string> out;
        for (const SwipeRecord& r : outcome.records) out.push_back(r.cardNo);
        return out;
    }
    RecordDatabase db;
};

TEST(DayRange, FirstSecondToLastSecond) {
    // The range runs from the first day's 00:00:00 to the last day's 23:59:59.
    const QueryRange range = dayRange({2026, 1, 2}, {2026, 12, 31});
    EXPECT_EQ(range.from, "2026-01-02 00:00:00");
    EXPECT_EQ(range.to, "2026-12-31 23:59:59");
}

TEST_F(RecordQuery, OneDayIncludesItsFirstAndLastSecondOnly) {
    // One record sits just outside each end of the day, and three fall inside it, both ends
    // included.
    db.store({swipe("2026-12-11 23:59:59", "1"), swipe("2026-12-12 00:00:00", "2"), swipe("2026-12-12 12:30:00", "3"),
              swipe("2026-12-12 23:59:59", "4"), swipe("2026-12-13 00:00:00", "5")});
    const QueryOutcome outcome = runRecordQuery(request({2026, 12, 12}, {2026, 12, 12}));
    EXPECT_TRUE(outcome.connected);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(numbers(outcome), (std::vector<std::string>{"2", "3", "4"}));
    // The middle record is checked field by field to show a full read-back.
    const SwipeRecord& r = outcome.records[1];
    EXPECT_EQ(r.recvTimeText, "2026-12-12 12:30:00");
    EXPECT_EQ(r.name, "张三");
    EXPECT_EQ(r.report.listCategory, "访客");
    EXPECT_EQ(r.report.listContact, "李四");
    EXPECT_EQ(r.extraText, "备注");
}

TEST_F(RecordQuery, NameAndNumberFilters) {
    db.store({swipe("2026-12-12 08:00:00", "990000199001010011", "张三"),
              swipe("2026-12-12 09:00:00", "990000199001010022", "李四"),
              swipe("2026-12-12 10:00:00", "990000199001010011", "张三")});
    struct Case {
        std::string name, number;
        std::vector<std::string> expected;
    };
    // The filters combine: 李四 together with 张三's number matches nothing, and an unknown name
    // matches nothing.
    const std::vector<Case> cases = {
        {"", "", {"990000199001010011", "990000199001010022", "990000199001010011"}},
        {"李四", "", {"990000199001010022"}},
        {"", "990000199001010011", {"990000199001010011", "990000199001010011"}},
        {"李四", "990000199001010011", {}},
        {"王五", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(numbers(runRecordQuery(request({2026, 12, 12}, {2026, 12, 12}, c.name, c.number))), c.expected)
            << c.name << "/" << c.number;
}

TEST_F(RecordQuery, PhotosGoToTmpOnlyUnderPlainNames) {
    fs::create_directory("img");
    writeFileBytes("img/990000199001010011.jpg", "JPEG bytes");
    // The record with number "../escape" must not copy anything outside tmp; tmp ends up holding
    // exactly one photo.
    writeFileBytes("img/..jpg", "not mine");
    db.store({swipe("2026-12-12 08:00:00", "990000199001010011"), swipe("2026-12-12 09:00:00", "../escape")});
    const QueryOutcome outcome = runRecordQuery(request({2026, 12, 12}, {2026, 12, 12}));
    ASSERT_EQ(outcome.records.size(), 2u);
    EXPECT_EQ(readFileBytes("tmp/990000199001010011.jpg"), "JPEG bytes");
    EXPECT_FALSE(fs::exists("escape.jpg"));
    EXPECT_EQ(std::distance(fs::directory_iterator("tmp"), fs::directory_iterator()), 1);
}

TEST_F(RecordQuery, PhotoExtensionFollowsTheSettings) {
    struct Case {
        int parseImage;
        bool convertImage;
        const char* extension;
    };
    // Each case maps a parseImage and convertImage pair to the extension used for queried photos.
    for (const Case& c : std::vector<Case>{{0, true, "wlt"}, {0, false, "wlt"}, {1, true, "jpg"}, {1, false, "bmp"},
                                           {2, true, "jpg"}})
        EXPECT_EQ(queriedPhotoExtension(c.parseImage, c.convertImage), c.extension);
}

TEST_F(RecordQuery, CancelStopsBetweenRowsKeepingWhatWasRead) {
    std::vector<SwipeRecord> many;
    // Twenty records one second apart; the seconds are zero-padded so the time texts stay well
    // formed.
    for (int i = 0; i < 20; ++i) many.push_back(swipe("2026-12-12 08:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i), std::to_string(i)));
    db.store(many);
    std::atomic<bool> cancel{false};
    std::size_t reported = 0;
    // Progress reports the number of rows read so far; cancelling at 5 stops the query before the
    // sixth row and keeps the five already read.
    const QueryOutcome outcome = runRecordQuery(request({2026, 12, 12}, {2026, 12, 12}), &cancel, [&](std::size_t rows) {
        reported = rows;
        if (rows == 5) cancel = true;
    });
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.records.size(), 5u);
    EXPECT_EQ(reported, 5u);
}

TEST_F(RecordQuery, StatementErrorKeepsRowsAndReports) {
    QueryRequest broken = request({2026, 12, 12}, {2026, 12, 12});
    // The table does not exist, yet the connection succeeds, no rows come back, and the error text
    // names the table.
    broken.loadSql = "SELECT nothing FROM nowhere WHERE :a<char[32]> = :b<char[32]> AND :c<char[32]> = :d<char[32]>";
    const QueryOutcome outcome = runRecordQuery(broken);
    EXPECT_TRUE(outcome.connected);
    EXPECT_TRUE(outcome.records.empty());
    EXPECT_NE(outcome.error.find("nowhere"), std::string::npos) << outcome.error;
}

}  // namespace
