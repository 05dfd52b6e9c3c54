// Presence day folders older than the days kept are removed; nothing else is.

#include "service/maintenance/presence_folders.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/run_folder.h"

using namespace tolvane::maintenance;

namespace {

namespace fs = std::filesystem;

// A name is due only as "manIn-" followed by a real date in eight digits, and only when that date
// is more than keepDays days before today. 2024-03-02 is eight days before 2024-03-10, so it goes
// with 7 days kept and stays with 8. Dates after today, impossible dates, other lengths and other
// prefixes are never due, and keepDays 0 keeps every folder.
TEST(PresenceFolders, DueWhenOlderThanTheDaysKept) {
    const struct {
        const char* name;
        CivilDate today;
        int keepDays;
        bool due;
    } cases[] = {
        {"manIn-20240302", {2024, 3, 10}, 7, true},    // eight days before
        {"manIn-20240303", {2024, 3, 10}, 7, false},   // seven days before
        {"manIn-20240309", {2024, 3, 10}, 7, false},   // yesterday
        {"manIn-20240310", {2024, 3, 10}, 7, false},   // today
        {"manIn-20240401", {2024, 3, 10}, 7, false},   // a clock that was ahead
        {"manIn-20231231", {2024, 1, 8}, 7, true},     // across the year
        {"manIn-20240222", {2024, 3, 1}, 7, true},     // across 29 February
        {"manIn-20240223", {2024, 3, 1}, 7, false},
        {"manIn-20230221", {2023, 3, 1}, 7, true},     // no 29 February
        {"manIn-20230222", {2023, 3, 1}, 7, false},
        {"manIn-20240302", {2024, 3, 10}, 0, false},   // 0 keeps them for good
        {"manIn-20240302", {2024, 3, 10}, 8, false},
        {"manIn-20240230", {2024, 3, 10}, 7, false},   // no such day
        {"manIn-20241302", {2025, 3, 10}, 7, false},
        {"manIn-2024030", {2024, 3, 10}, 7, false},
        {"manIn-202403020", {2024, 3, 10}, 7, false},
        {"manIn-2024-302", {2024, 3, 10}, 7, false},
        {"manin-20240302", {2024, 3, 10}, 7, false},
        {"records-20240302", {2024, 3, 10}, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " keep " + std::to_string(c.keepDays));
        EXPECT_EQ(presenceFolderDue(c.name, c.today, c.keepDays), c.due);
    }
}

// Names a day folder from the local date of when.
std::string dayFolder(std::time_t when) {
    char name[32];
    std::tm local{};
    localtime_r(&when, &local);
    std::strftime(name, sizeof name, "manIn-%Y%m%d", &local);
    return name;
}

TEST(PresenceFolders, RemovesOnlyOldDayFolders) {
    RunFolder run;
    const std::time_t now = std::time(nullptr);
    // Eight days back is past the seven kept; yesterday is within them.
    const std::string old = "stat/" + dayFolder(now - 8 * 86400);
    const std::string yesterday = "stat/" + dayFolder(now - 86400);
    fs::create_directories(old + "/12345678");
    fs::create_directories(yesterday + "/12345678");
    // Decoys: a name with no date, a plain file whose name looks due, and another prefix. None may
    // be removed.
    fs::create_directories("stat/manIn-notes");
    writeFileBytes("stat/manIn-20000101", "a file, not a day folder");
    fs::create_directories("stat/other-20000101");

    removeOldPresenceFolders("stat", 7, now);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(yesterday + "/12345678"));
    for (const char* untouched : {"stat/manIn-notes", "stat/manIn-20000101", "stat/other-20000101"})
        EXPECT_TRUE(fs::exists(untouched)) << untouched;
    EXPECT_NE(run.logText().find("删除过期的在场目录：stat/" + dayFolder(now - 8 * 86400)), std::string::npos);

    // Thirty days later every folder would be old, but keeping 0 days removes nothing.
    removeOldPresenceFolders("stat", 0, now + 30 * 86400);
    EXPECT_TRUE(fs::exists(yesterday)) << "0 keeps them for good";
}

}  // namespace
