/*
 * Tests the settings accessors that read and write INI values by file path. Reads return a
 * caller's default when the file, the section or the key is missing, or when a number does not
 * parse. Writes rewrite the whole file while keeping its other lines and its mode, refuse a batch
 * as a whole, and report a failure on standard output. Each test sets up the file by writing bytes
 * directly, then checks it through the accessors or by reading it back raw.
 */
#include "utility/config/config_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "utility/process/program_directory.h"

namespace {

class ConfigFile : public ::testing::Test {
protected:
    // Declared before path, so the directory exists when path's initializer calls dir.file;
    // members are initialized in declaration order.
    TempDir dir;
    std::string path = dir.file("config.ini");
};

// An absolute path comes back unchanged, while a relative one is joined after the program
// directory with one slash and "./" is not normalized; the directory starts with '/' and has no
// trailing '/', so the join never doubles the separator.
TEST(ConfigPath, RelativePathsJoinTheProgramDirectory) {
    EXPECT_EQ(resolveConfigPath("/etc/x.ini"), "/etc/x.ini");
    EXPECT_EQ(resolveConfigPath("./config.ini"), programDirectory() + "/./config.ini");
    EXPECT_EQ(programDirectory().front(), '/');
    EXPECT_NE(programDirectory().back(), '/');
}

// "port=x" does not parse as a number, so readInt falls back to 50000, just as it does for a key
// or file that is absent.
TEST_F(ConfigFile, MissingFileOrKeyYieldsDefault) {
    EXPECT_EQ(readInt("net", "port", 50000, path), 50000);
    EXPECT_EQ(readString("net", "pipe-name", "kavri-z4", 1024, path), "kavri-z4");
    writeFileBytes(path, "[net]\nport=x\n");
    EXPECT_EQ(readInt("net", "port", 50000, path), 50000);
    EXPECT_EQ(readInt("net", "other", -1, path), -1);
}

// The size counts a terminating byte, so a size of 5 keeps four characters: "abcdefgh" becomes
// "abcd".
TEST_F(ConfigFile, StringIsCutToTheBuffer) {
    writeFileBytes(path, "[data]\nformat=abcdefgh\n");
    EXPECT_EQ(readString("data", "format", "", 5, path), "abcd");
    EXPECT_EQ(readString("data", "format", "", 1024, path), "abcdefgh");
}

// The app readers look first in the section named with the app id appended (app 2 reads [db2]),
// and take that value only when it differs from the default; otherwise they use the base [db].
TEST_F(ConfigFile, AppOverrideFallsBackWhenValueEqualsDefault) {
    writeFileBytes(path,
                   "[db]\npool-size=7\ndbstr=base\n"
                   "[db2]\npool-size=5\ndbstr=\n"
                   "[db3]\npool-size=3\n");
    struct Case {
        int appId;
        int expectedPool;
        const char* expectedDbstr;
    } cases[] = {
        {2, 5, "base"},  // override wins; empty string equals the default, so base
        {3, 7, "base"},  // override equal to the default 3 cannot win
        {4, 7, "base"},  // no override section
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readAppInt("db", "pool-size", 3, c.appId, path), c.expectedPool) << c.appId;
        EXPECT_EQ(readAppString("db", "dbstr", "", c.appId, 1024, path), c.expectedDbstr) << c.appId;
    }
}

TEST_F(ConfigFile, EditsByHandAreSeenAtTheNextRead) {
    writeFileBytes(path, "[net]\nport=1\n");
    EXPECT_EQ(readInt("net", "port", 0, path), 1);
    writeFileBytes(path, "[net]\nport=22\n");
    EXPECT_EQ(readInt("net", "port", 0, path), 22);
    ::unlink(path.c_str());
    // After the file is removed, the next read falls back to the default again.
    EXPECT_EQ(readInt("net", "port", 0, path), 0);
}

// Only the value on the matching line changes; comments and the other section stay byte for byte,
// and mode 0640 survives the replacement.
TEST_F(ConfigFile, WriteReplacesFileKeepingOtherLinesAndMode) {
    const std::string original = "; comment\n[net]\n; keep me\nport=50000\npackage-sequence=10\n[db]\nx=1\n";
    writeFileBytes(path, original);
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(writeString("net", "package-sequence", "20", path));
    EXPECT_EQ(readFileBytes(path), "; comment\n[net]\n; keep me\nport=50000\npackage-sequence=20\n[db]\nx=1\n");
    EXPECT_EQ(readInt("net", "package-sequence", 0, path), 20);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // no temporary file left behind
    EXPECT_EQ(readFileBytes(path + ".tmp" + std::to_string(::getpid())), "");
}

// Values that belong together land in one write or not at all.
TEST_F(ConfigFile, SeveralValuesAreWrittenAllOrNone) {
    // Each refused entry holds a line break or a carriage return, which could change the file's
    // structure. Refusing one entry rejects the whole batch, even when it comes second after a
    // valid entry, so the file must still equal the original.
    const std::string original = "[updown]\nlast-upload-log=A\nlast-upload-sent=5\n";
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        bool written;
        const char* content;
    } cases[] = {
        {"both written", {{"last-upload-log", "B"}, {"last-upload-sent", "1"}}, true,
         "[updown]\nlast-upload-log=B\nlast-upload-sent=1\nnew=x\n"},
        {"the first refused", {{"last-upload-log", "B\n[x]"}, {"last-upload-sent", "1"}}, false, nullptr},
        {"the second refused", {{"last-upload-sent", "1"}, {"last-upload-log", "B\r"}}, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFileBytes(path, original);
        auto entries = c.entries;
        // The extra key exists only in the written case, and it is expected to be appended at the
        // end of [updown].
        if (c.written) entries.emplace_back("new", "x");
        EXPECT_EQ(writeStrings("updown", entries, path), c.written);
        EXPECT_EQ(readFileBytes(path), c.content ? c.content : original);
    }
}

// Four threads write 25 distinct keys each into one section; a lost update between overlapping
// rewrites would leave some key reading as -1.
TEST_F(ConfigFile, ConcurrentWritersLoseNoKey) {
    writeFileBytes(path, "[common]\n");
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                writeString("common", "k" + std::to_string(t) + "_" + std::to_string(i), std::to_string(i), path);
        });
    }
    for (auto& w : writers) w.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(readInt("common", "k" + std::to_string(t) + "_" + std::to_string(i), -1, path), i);
}

// The directory does not exist, so writeString returns false and prints one line naming the file,
// section, key and value.
TEST_F(ConfigFile, FailedWriteReportsOnConsoleAndReturnsZero) {
    std::string unwritable = dir.file("no-such-dir/config.ini");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writeString("common", "allocId", "10001", unwritable));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "failed to write ini profile, name=" + unwritable + ",app=common,key=allocId,value=10001\n");
}

TEST_F(ConfigFile, ListSettingsSplitAtSemicolons) {
    // Here blanks around items are trimmed and empty items dropped. In pairs, "x:c" (the number
    // does not parse) and "bad" (it has no colon) are skipped, and "-3:d" keeps its sign.
    writeFileBytes(path, "[common]\nwhite-prefix= 1101 ;;4403;\npairs=1:a; 2 : b ;x:c;bad;-3:d\n");
    EXPECT_EQ(readListSetting("common", "white-prefix", path), (std::vector<std::string>{"1101", "4403"}));
    // A key that is not there yields an empty list rather than an error.
    EXPECT_TRUE(readListSetting("common", "security-cards", path).empty());
    EXPECT_EQ(readPairListSetting("common", "pairs", path),
              (std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "b"}, {-3, "d"}}));
}

}  // namespace
