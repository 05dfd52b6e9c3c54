#include "utility/record/swipe_record.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"
#include "utility/log/capped_folder.h"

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
    r.stampReceiveTime(0);
    r.name = "张三";
    r.cardNo = "123";
    r.report.chipSerial = "deadbeef";
    std::string line = r.renderText();
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 20);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.substr(r.recvTimeText.size(), 6), "\t张三\t");
    EXPECT_NE(line.find("\tdeadbeef\t\n"), std::string::npos);
}

TEST(SwipeRecordTexts, ReceiveTimeForms) {
    SwipeRecord fresh;
    EXPECT_EQ(fresh.recvTime.year, 1900);
    EXPECT_FALSE(fresh.valid);
    SwipeRecord blank = SwipeRecord::blank();
    EXPECT_TRUE(blank.valid);
    EXPECT_EQ(blank.recvTimeText.size(), 19u);
    EXPECT_EQ(blank.recvTimeCompact.size(), 14u);
    EXPECT_EQ(blank.recvTimeCompact.substr(0, 4), std::to_string(blank.recvTime.year));
}

class IdentityFile : public ::testing::Test {
protected:
    RunFolder run;
};

TEST_F(IdentityFile, WrittenOnceAndNeverOverwritten) {
    SwipeRecord first = SwipeRecord::blank();
    first.cardNo = "110101199003071234";
    first.name = "first";
    EXPECT_EQ(writeIdentityTextFile(first), 0);
    const std::string path = "xml/110101199003071234.txt";
    EXPECT_EQ(readFileBytes(path), first.renderText());

    SwipeRecord second = first;
    second.name = "second";
    EXPECT_EQ(writeIdentityTextFile(second), 0);
    EXPECT_EQ(readFileBytes(path), first.renderText());

    writeFileBytes(path, "");
    EXPECT_EQ(writeIdentityTextFile(second), 0);
    EXPECT_EQ(readFileBytes(path), second.renderText()) << "an empty file is written again";
}

TEST_F(IdentityFile, OnlyPlainEighteenCharacterNumbers) {
    SwipeRecord r = SwipeRecord::blank();
    r.cardNo = "";
    EXPECT_EQ(writeIdentityTextFile(r), -1);
    for (const char* number :
         {"12345", "../../../../tmp/ab", "..\\..\\..\\..\\xx.txt", ".hidden-number-123", "../escaped-1234567"}) {
        r.cardNo = number;
        EXPECT_EQ(writeIdentityTextFile(r), 0) << number;
    }
    EXPECT_FALSE(std::filesystem::exists("escaped-1234567.txt")) << "xml/../ would land in the run folder";
    std::size_t files = 0;
    if (std::filesystem::exists("xml"))
        for (auto& entry : std::filesystem::directory_iterator("xml")) files += entry.is_regular_file();
    EXPECT_EQ(files, 0u);
}

// Any datagram can carry an 18-character number: the files are capped like
// the bad-package files, the oldest removed first and the removal logged.
TEST(IdentityFiles, AtMostTheCappedNumberAreKept) {
    const long long bytes = static_cast<long long>(SwipeRecord::blank().renderText().size()) + 18;
    const struct {
        const char* what;
        std::optional<FolderCaps> caps;  // none: the default
        int written;
        std::size_t kept;
    } cases[] = {
        {"the default caps", std::nullopt, 1003, 1000},
        {"by count", FolderCaps{3, 0}, 5, 3},
        {"by bytes", FolderCaps{0, 3 * bytes + 1}, 5, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder run;
        SwipeRecord r = SwipeRecord::blank();
        auto number = [](int i) { return std::to_string(110101199000000000LL + i); };
        for (int i = 0; i < c.written; ++i) {
            r.cardNo = number(i);
            if (c.caps) writeIdentityTextFile(r, *c.caps);
            else writeIdentityTextFile(r);
        }
        std::size_t files = 0;
        for (auto& entry : std::filesystem::directory_iterator("xml")) files += entry.is_regular_file();
        EXPECT_EQ(files, c.kept);
        EXPECT_FALSE(std::filesystem::exists("xml/" + number(0) + ".txt")) << "the oldest go first";
        EXPECT_TRUE(std::filesystem::exists("xml/" + number(c.written - 1) + ".txt"));
        EXPECT_NE(run.logText().find("身份信息文件超过上限"), std::string::npos);
    }
}

}  // namespace
