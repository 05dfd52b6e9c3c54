/*
 * Checks rollOverOversizedLog, which looks at a log file's size and, only when it is above
 * kStartupLogLimit, either deletes it or moves it aside under a name with a time stamp in front.
 * Each test builds a log folder in a TempDir and sizes the file with truncate, so no data is
 * written. It passes a fixed local time, so the stamped name can be known in advance. Names are
 * kept in the internal encoding and go through fsName before any disk access.
 */
#include "service/core/startup_log_rollover.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "utility/text/file_name.h"

using namespace tolvane::core;

namespace {

namespace fs = std::filesystem;

TEST(StartupLogRollover, OnlyAFileOverTheLimitIsMovedAside) {
    // The limit itself stays in place; one byte over moves the file; deleteOld then chooses
    // between removing it and keeping a stamped copy.
    struct Case {
        long long size;
        bool deleteOld;
        bool kept;      // still under its own name
        bool renamed;   // a stamped copy exists
    } cases[] = {
        {kStartupLogLimit, true, true, false},
        {kStartupLogLimit + 1, true, false, false},
        {kStartupLogLimit + 1, false, false, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::create_directory(dir.file("log"));
        const std::string log = dir.file("log/运行日志.txt");  // internal (GBK) name
        const std::string onDisk = fsName(log);
        writeFileBytes(onDisk, "");
        // Growing the empty file with truncate sets its size without writing data, so the size
        // check sees the full value.
        ASSERT_EQ(::truncate(onDisk.c_str(), c.size), 0);  // sparse: no real 100 MiB written

        // tm_isdst = -1 lets mktime settle daylight saving itself, so the fields map to the stamp
        // in the expected name in any zone.
        std::tm when{};
        when.tm_year = 2026 - 1900, when.tm_mon = 11, when.tm_mday = 12, when.tm_hour = 9, when.tm_min = 5,
        when.tm_sec = 7, when.tm_isdst = -1;
        rollOverOversizedLog(log, c.deleteOld, std::mktime(&when));

        EXPECT_EQ(fs::exists(onDisk), c.kept) << c.size << " " << c.deleteOld;
        const std::string stamped = fsName(dir.file("log/20261212090507-运行日志.txt"));
        EXPECT_EQ(fs::exists(stamped), c.renamed) << c.size << " " << c.deleteOld;
        if (c.renamed) {
            // The stamped copy keeps the whole size, so it was renamed, not recreated.
            EXPECT_EQ(static_cast<long long>(fs::file_size(stamped)), c.size);
        }
    }
}

// A copy already moved aside in the same second is not replaced.
TEST(StartupLogRollover, AnEarlierCopyOfTheSameSecondStays) {
    TempDir dir;
    fs::create_directory(dir.file("log"));
    const std::string log = dir.file("log/运行日志.txt");
    writeFileBytes(fsName(log), "");
    ASSERT_EQ(::truncate(fsName(log).c_str(), kStartupLogLimit + 1), 0);
    const std::string earlier = fsName(dir.file("log/20261212090507-运行日志.txt"));
    writeFileBytes(earlier, "earlier");
    std::tm when{};
    when.tm_year = 2026 - 1900, when.tm_mon = 11, when.tm_mday = 12, when.tm_hour = 9, when.tm_min = 5,
    when.tm_sec = 7, when.tm_isdst = -1;
    rollOverOversizedLog(log, false, std::mktime(&when));
    EXPECT_EQ(readFileBytes(earlier), "earlier");
    EXPECT_FALSE(fs::exists(fsName(log)));
    // Two entries remain: the untouched earlier copy and the oversized log, gone from its own name
    // and so kept under some other name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("log")), fs::directory_iterator()), 2);
}

TEST(StartupLogRollover, MissingLogIsFine) {
    TempDir dir;
    // Neither the folder nor the file exists; the call must create nothing, not even the log
    // folder.
    rollOverOversizedLog(dir.file("log/none.txt"), false, 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
