#include "utility/log/run_log.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "utility/process/thread_id.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

namespace {

long long sizeOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class RunLog : public ::testing::Test {
protected:
    void SetUp() override {
        console = std::tmpfile();
        setConsoleStream(console);
        setVerbose(false);
        setLogSizeLimit(1LL << 40);
    }
    void TearDown() override {
        closeLog();
        setConsoleStream(stdout);
        std::fclose(console);
        setVerbose(false);
    }
    std::string consoleText() {
        std::fflush(console);
        std::string text;
        std::rewind(console);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, console)) > 0) text.append(buffer, n);
        return text;
    }

    TempDir dir;
    std::string path = dir.file("运行日志.txt");  // GBK bytes: a valid Linux name as well
    FILE* console = nullptr;
};

const std::string kTime = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

TEST_F(RunLog, BannerLinesAndClosingLine) {
    ASSERT_EQ(openLog(path), 0);
    logLine("服务启动完成\n");
    closeLog();
    logLine("after close\n");

    const std::string tid = std::to_string(currentThreadId());
    std::regex expected(kTime + " =+\n" +                                                     //
                        kTime + " \\[0*" + tid + "\\] Open log file name = .*，进程ID=" +        //
                        std::to_string(::getpid()) + "\n" +                                   //
                        kTime + " \\[0*" + tid + "\\] kavri sdk build=\\d+ time=\\w{3} [ \\d]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d\n" +
                        kTime + " \\[0*" + tid + "\\] 服务启动完成\n" +                       //
                        kTime + " \\$\\$\\$\\$\\$\\$日志文件关闭\\$\\$\\$\\$\\$\\$\\$\n");
    std::string file = readFileBytes(fsName(path));
    EXPECT_TRUE(std::regex_match(file, expected)) << gbkToUtf8(file);

    // The console gets UTF-8 lines with the time prefix only, including after close.
    std::string screen = consoleText();
    EXPECT_TRUE(std::regex_search(screen, std::regex("\n" + kTime + " " + gbkToUtf8("服务启动完成") + "\n")))
        << screen;
    EXPECT_TRUE(std::regex_search(screen, std::regex(kTime + " after close\n$"))) << screen;
}

TEST_F(RunLog, OpenFailureLeavesConsoleLogging) {
    EXPECT_EQ(openLog(dir.file("missing/x.txt")), -1);
    logLine("still here\n");
    EXPECT_NE(consoleText().find("still here\n"), std::string::npos);
}

TEST_F(RunLog, RollsOverOnlyPastTheLimit) {
    struct Case {
        long long limitOffset;  // limit relative to the size after the first line
        bool rolls;
    } cases[] = {{0, false}, {-1, true}};
    for (const Case& c : cases) {
        ::unlink(fsName(path).c_str());
        setLogSizeLimit(1LL << 40);
        ASSERT_EQ(openLog(path), 0);
        logLine("first\n");
        setLogSizeLimit(sizeOf(fsName(path)) + c.limitOffset);
        logLine("second\n");
        std::string file = readFileBytes(fsName(path));
        EXPECT_EQ(count(file, "Open log file name"), 1) << c.limitOffset;
        EXPECT_EQ(file.find("first\n") != std::string::npos, !c.rolls) << c.limitOffset;
        EXPECT_NE(file.find("second\n"), std::string::npos);
        EXPECT_EQ(file.find("日志文件关闭"), std::string::npos) << "old file with its closing line is gone";
        closeLog();
    }
}

TEST_F(RunLog, LongMessagesAreCutAt1023Characters) {
    ASSERT_EQ(openLog(path), 0);
    std::string longText(3000, 'x');
    logLine("%s", longText.c_str());
    closeLog();
    std::string file = readFileBytes(fsName(path));
    EXPECT_NE(file.find(std::string(1023, 'x') + "\n"), std::string::npos) << "cut message ends its line";
    EXPECT_EQ(file.find(std::string(1024, 'x')), std::string::npos);
}

TEST_F(RunLog, DebugAndVerboseLinesNeedVerboseMode) {
    ASSERT_EQ(openLog(path), 0);
    for (bool verbose : {false, true}) {
        setVerbose(verbose);
        logLine("DEBUG：debug %d\n", verbose);
        logVerbose("verbose %d\n", verbose);
        logLine("plain %d\n", verbose);
    }
    closeLog();
    std::string file = readFileBytes(fsName(path));
    for (const char* line : {"DEBUG：debug 0", "verbose 0"}) EXPECT_EQ(file.find(line), std::string::npos) << line;
    for (const char* line : {"DEBUG：debug 1", "verbose 1", "plain 0", "plain 1"})
        EXPECT_NE(file.find(line), std::string::npos) << line;
}

}  // namespace
