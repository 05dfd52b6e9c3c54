#include "service/swipe/used_serials.h"

#include <gtest/gtest.h>

#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(UsedSerials, ASerialIsClaimedOnceAndKeptInItsFile) {
    RunFolder run;
    UsedSerials used("used.txt");
    EXPECT_EQ(used.claim("SER-1"), UsedSerials::Claimed);
    EXPECT_EQ(used.claim("SER-1"), UsedSerials::AlreadyUsed);
    EXPECT_EQ(readFileBytes("used.txt"), "SER-1");
}

TEST(UsedSerials, ARestartStillRefusesTheSerialsOfTheFile) {
    RunFolder run;
    writeFileBytes("used.txt", "SER-1\r\nSER-2\n");
    UsedSerials used("used.txt");
    EXPECT_EQ(used.claim("SER-2"), UsedSerials::AlreadyUsed);
    EXPECT_EQ(used.claim("SER-3"), UsedSerials::Claimed);
    EXPECT_EQ(readFileBytes("used.txt"), "SER-1\r\nSER-2\nSER-3");
}

TEST(UsedSerials, AFileThatCannotBeWrittenFailsTheClaim) {
    RunFolder run;
    UsedSerials used("no-such-folder/used.txt");
    EXPECT_EQ(used.claim("SER-1"), UsedSerials::FileFailed);
    EXPECT_EQ(used.claim("SER-1"), UsedSerials::AlreadyUsed) << "the serial stays claimed in memory";
}

}  // namespace
