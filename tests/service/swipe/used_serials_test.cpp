/*
 * Tests UsedSerials, which claims each serial once in memory and appends it to a text file, so
 * that a serial read back from the file after a restart is still refused. claim reports Claimed,
 * AlreadyUsed or FileFailed. Each test creates its own RunFolder before touching the relative file
 * name.
 */
#include "service/swipe/used_serials.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"

using namespace tolvane::swipe;

namespace {

TEST(UsedSerials, ASerialIsClaimedOnceAndKeptInItsFile) {
    RunFolder run;
    UsedSerials used("used.txt");
    EXPECT_EQ(used.claim("SER-1"), UsedSerials::Claimed);
    EXPECT_EQ(used.claim("SER-1"), UsedSerials::AlreadyUsed);
    // A single claim writes the bare serial with no trailing line break.
    EXPECT_EQ(readFileBytes("used.txt"), "SER-1");
}

TEST(UsedSerials, ARestartStillRefusesTheSerialsOfTheFile) {
    RunFolder run;
    writeFileBytes("used.txt", "SER-1\r\nSER-2\n");
    UsedSerials used("used.txt");
    EXPECT_EQ(used.claim("SER-2"), UsedSerials::AlreadyUsed);
    EXPECT_EQ(used.claim("SER-3"), UsedSerials::Claimed);
    // Lines ending in either \r\n or \n are read back. A new serial is appended after the last
    // byte with no break of its own.
    EXPECT_EQ(readFileBytes("used.txt"), "SER-1\r\nSER-2\nSER-3");
}

TEST(UsedSerials, AFileThatCannotBeWrittenFailsTheClaim) {
    RunFolder run;
    // The folder does not exist, so the file cannot be created.
    UsedSerials used("no-such-folder/used.txt");
    EXPECT_EQ(used.claim("SER-1"), UsedSerials::FileFailed);
    // The failed write still leaves the serial claimed in memory, so a repeat claim reports
    // AlreadyUsed, not FileFailed.
    EXPECT_EQ(used.claim("SER-1"), UsedSerials::AlreadyUsed) << "the serial stays claimed in memory";
}

// The file the serials are kept in (here on a full disk) must hold the
// serial before it counts as claimed: otherwise it passes again after a
// restart.
TEST(UsedSerials, ASerialTheFileDidNotTakeIsNotClaimed) {
    RunFolder run;
    UsedSerials used("used.txt");
    EXPECT_EQ(used.claim("SER-1"), UsedSerials::Claimed);
    std::filesystem::remove("used.txt");
    // Writes through this link to /dev/full fail for lack of space.
    std::filesystem::create_symlink("/dev/full", "used.txt");
    EXPECT_EQ(used.claim("SER-2"), UsedSerials::FileFailed);
    // The write failure is logged exactly once, naming the file.
    EXPECT_EQ(run.log().count("写文本文件数据失败，文件名=used.txt\n"), 1);
}

}  // namespace
