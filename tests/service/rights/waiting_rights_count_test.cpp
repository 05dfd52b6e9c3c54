// The count of rights records still waiting for a controller, over real job
// files in a run folder: the processing file behind its saved done position
// and the waiting file, read without repairing anything.

#include "service/rights/waiting_rights_count.h"

#include <gtest/gtest.h>

#include "service/rights/done_position.h"
#include "service/rights/rights_job_files.h"
#include "tests/service/rights/rights_lines.h"
#include "tests/support/run_folder.h"
#include "utility/text/file_name.h"

using namespace tolvane::rights;

namespace {

std::string records(int count) {
    std::string text;
    for (int n = 1; n <= count; ++n) text += rightsLineWith({{"卡号", std::to_string(1000 + n)}}) + "\n";
    return text;
}

// Bytes of the first `lines` lines of `text`.
std::uint64_t lineEnd(const std::string& text, int lines) {
    std::size_t end = 0;
    for (int n = 0; n < lines; ++n) end = text.find('\n', end) + 1;
    return end;
}

TEST(WaitingRightsCount, CountsTheRecordsBehindTheDonePositionAndTheWaitingFile) {
    const std::string five = records(5);
    const struct {
        const char* what;
        const char* processing;  // nullptr: no file
        int doneLines;           // lines of the processing file confirmed (a saved position); -1 none
        const char* waiting;
        bool processingReplaced;  // another file took the processing name after the position was saved
        std::uint64_t expected;
    } cases[] = {
        {"no job files", nullptr, -1, nullptr, false, 0},
        {"waiting only", nullptr, -1, "3", false, 3},
        {"processing, nothing confirmed", "5", -1, nullptr, false, 5},
        {"processing, two confirmed", "5", 2, nullptr, false, 3},
        {"processing with two confirmed and waiting", "5", 2, "4", false, 7},
        {"processing all confirmed", "5", 5, "1", false, 1},
        {"a position of another file counts nothing as done", "5", 2, nullptr, true, 5},
        {"blank lines are no records", "5+blanks", 2, "blanks", false, 3},
        {"a last line without its end counts", "5+unfinished", 5, nullptr, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder run;
        const std::string id = "DEV01";
        makeDirectory(kRightsJobFolder);
        const auto content = [&](const std::string& kind) -> std::string {
            if (kind == "blanks") return "\n  \r\n\t\n";
            if (kind == "5+blanks") return five + "\n \r\n";
            if (kind == "5+unfinished") return five + rightsLineWith({{"卡号", "9999"}});
            return records(std::stoi(kind));
        };
        std::string processing;
        if (c.processing) {
            processing = content(c.processing);
            ASSERT_TRUE(writeFileWhole(runningRightsJobPath(id), processing));
        }
        if (c.waiting) {
            ASSERT_TRUE(writeFileWhole(waitingRightsJobPath(id), content(c.waiting)));
        }
        if (c.doneLines >= 0) {
            ASSERT_TRUE(saveDonePosition(id, lineEnd(processing, c.doneLines)));
        }
        if (c.processingReplaced) {
            // Written beside the old one and renamed over it: a new inode for sure.
            ASSERT_TRUE(replaceFileWhole(runningRightsJobPath(id), processing));
        }

        EXPECT_EQ(countWaitingRightsRecords(id), c.expected);
        // Only the manager repairs: the position file stays, and nothing is logged.
        if (c.doneLines >= 0) {
            EXPECT_TRUE(fileExists(rightsJobPositionPath(id)));
        }
        EXPECT_EQ(run.logText().find("权限处理位置"), std::string::npos);
    }
}

TEST(WaitingRightsCount, AnIdThatIsNoFileNameHasNone) {
    RunFolder run;
    makeDirectory(kRightsJobFolder);
    ASSERT_TRUE(writeFileWhole(std::string(kRightsJobFolder) + "/x-待处理.txt", records(2)));
    EXPECT_EQ(countWaitingRightsRecords("x"), 2u);
    EXPECT_EQ(countWaitingRightsRecords("../权限同步/x"), 0u);
    EXPECT_EQ(countWaitingRightsRecords(""), 0u);
}

}  // namespace
