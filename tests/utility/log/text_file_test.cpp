// The one helper for small text files: a write counts only when the open,
// every byte and the close went through; anything else is logged or left to
// the caller, never taken as done.

#include "utility/log/text_file.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kFailureLine = "写文本文件数据失败，文件名=";

TEST(TextFile, WritesOrReportsEveryFailure) {
    struct Case {
        const char* name;
        std::string path;       // relative to the run folder
        const char* mode;
        std::string before;     // the file's bytes beforehand ("" = no file)
        bool written;
        std::string after;      // the file's bytes afterwards, when readable
    } cases[] = {
        {"replace", "a.txt", "wb", "old", true, "new"},
        {"append", "b.txt", "ab", "old", true, "oldnew"},
        {"create by append", "c.txt", "ab", "", true, "new"},
        {"no such folder", "missing/d.txt", "wb", "", false, ""},
        {"full disk, replace", "/dev/full", "wb", "", false, ""},
        {"full disk, append", "/dev/full", "ab", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder run;
        if (!c.before.empty()) writeFileBytes(c.path, c.before);
        errno = 0;
        EXPECT_EQ(writeTextFile(c.path, "new", c.mode), c.written);
        if (c.written) {
            EXPECT_EQ(readFileBytes(c.path), c.after);
            EXPECT_EQ(run.log().count(kFailureLine), 0);
        } else {
            EXPECT_NE(errno, 0) << "errno tells why";
            EXPECT_EQ(run.log().count(kFailureLine + c.path + "\n"), 1);
        }
    }
}

TEST(TextFile, AFailureLeftToTheCallerIsNotLoggedTwice) {
    RunFolder run;
    EXPECT_FALSE(writeTextFile("/dev/full", "new", "ab", WriteFailure::LeftToCaller));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(run.log().count(kFailureLine), 0);
}

}  // namespace
