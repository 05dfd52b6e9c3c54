#include "utility/log/run_log.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>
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

// Every case runs with the logging thread writing and with the log's own
// writer thread (as in the service): the file must come out the same.
class RunLog : public ::testing::TestWithParam<bool> {
protected:
    int open() {
        const int result = openLog(path);
        if (GetParam()) startLogWriter();
        return result;
    }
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

TEST_P(RunLog, BannerLinesAndClosingLine) {
    ASSERT_EQ(open(), 0);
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

TEST_P(RunLog, OpenFailureLeavesConsoleLogging) {
    EXPECT_EQ(openLog(dir.file("missing/x.txt")), -1);
    logLine("still here\n");
    EXPECT_NE(consoleText().find("still here\n"), std::string::npos);
}

TEST_P(RunLog, RollsOverOnlyPastTheLimit) {
    struct Case {
        long long limitOffset;  // limit relative to the size after the first line
        bool rolls;
    } cases[] = {{0, false}, {-1, true}};
    for (const Case& c : cases) {
        ::unlink(fsName(path).c_str());
        setLogSizeLimit(1LL << 40);
        ASSERT_EQ(open(), 0);
        logLine("first\n");
        flushLog();
        setLogSizeLimit(sizeOf(fsName(path)) + c.limitOffset);
        logLine("second\n");
        flushLog();
        std::string file = readFileBytes(fsName(path));
        EXPECT_EQ(count(file, "Open log file name"), 1) << c.limitOffset;
        EXPECT_EQ(file.find("first\n") != std::string::npos, !c.rolls) << c.limitOffset;
        EXPECT_NE(file.find("second\n"), std::string::npos);
        EXPECT_EQ(file.find("日志文件关闭"), std::string::npos) << "old file with its closing line is gone";
        if (c.rolls) {
            // The new file opens in the name of the thread whose line filled the old one.
            const std::string opened = "[" + std::string(6 - std::min<std::size_t>(6, std::to_string(currentThreadId()).size()), '0') +
                                       std::to_string(currentThreadId()) + "] Open log file name";
            EXPECT_NE(file.find(opened), std::string::npos) << gbkToUtf8(file);
        }
        closeLog();
    }
}

TEST_P(RunLog, LongMessagesAreCutAt1023Characters) {
    ASSERT_EQ(open(), 0);
    std::string longText(3000, 'x');
    logLine("%s", longText.c_str());
    closeLog();
    std::string file = readFileBytes(fsName(path));
    EXPECT_NE(file.find(std::string(1023, 'x') + "\n"), std::string::npos) << "cut message ends its line";
    EXPECT_EQ(file.find(std::string(1024, 'x')), std::string::npos);
}

TEST_P(RunLog, DebugAndVerboseLinesNeedVerboseMode) {
    ASSERT_EQ(open(), 0);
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

// Only a format that begins with the whole prefix is a debug line, however
// short the format.
TEST_P(RunLog, OnlyTheWholeDebugPrefixMarksADebugLine) {
    ASSERT_EQ(open(), 0);
    setVerbose(false);
    logLine("D\n");
    logLine("DEBUG\n");
    logLine("DEBUG:ascii\n");
    logLine("debug：lower\n");
    logLine("DEBUG：\n");
    closeLog();
    std::string file = readFileBytes(fsName(path));
    for (const char* line : {"] D\n", "] DEBUG\n", "] DEBUG:ascii\n", "] debug：lower\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line;
    EXPECT_EQ(file.find("] DEBUG：\n"), std::string::npos);
}

// A line made by the caller is cut exactly as the format cuts one.
TEST_P(RunLog, MadeLinesAreCutLikeFormattedOnes) {
    std::vector<std::string> texts;
    for (std::size_t size : {10, 1022, 1023, 1024, 1025, 3000})
        for (bool newline : {false, true}) texts.push_back(std::string(size - newline, 'x') + (newline ? "\n" : ""));
    // The lines between the banner and the closing line, without time and thread.
    const auto logged = [&](bool made) {
        ::unlink(fsName(path).c_str());
        EXPECT_EQ(open(), 0);
        for (const std::string& text : texts) {
            if (made)
                logText(text);
            else
                logLine("%s", text.c_str());
        }
        closeLog();
        const std::string file = readFileBytes(fsName(path));
        const std::size_t from = file.find('\n', file.find("kavri sdk build")) + 1;
        // The closing line begins with its own time: left out, or two runs a
        // second apart would differ.
        const std::size_t to = file.rfind('\n', file.rfind(" $$$$$$")) + 1;
        return std::regex_replace(file.substr(from, to - from), std::regex(kTime + " \\[\\d+\\] "), "|");
    };
    const std::string formatted = logged(false);
    EXPECT_EQ(logged(true), formatted);
    EXPECT_NE(formatted.find("|" + std::string(1022, 'x') + "\n|"), std::string::npos) << "cut lines end";
}

// Several threads at once: every line arrives whole, each thread's lines in
// their order, none after the closing line.
TEST_P(RunLog, ConcurrentLinesKeepEachThreadsOrder) {
    ASSERT_EQ(open(), 0);
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) logLine("线程%d 第%d行\n", t, i);
        });
    for (std::thread& thread : threads) thread.join();
    closeLog();

    const std::string file = readFileBytes(fsName(path));
    std::vector<int> next(kThreads, 0);
    std::regex line(kTime + " \\[\\d+\\] 线程(\\d) 第(\\d+)行");
    int lines = 0;
    for (std::sregex_iterator it(file.begin(), file.end(), line), end; it != end; ++it, ++lines) {
        const int t = std::stoi((*it)[1]);
        EXPECT_EQ(std::stoi((*it)[2]), next[t]) << "thread " << t;
        next[t] = std::stoi((*it)[2]) + 1;
    }
    EXPECT_EQ(lines, kThreads * kLines);
    EXPECT_GT(file.rfind("日志文件关闭"), file.rfind("行\n"));
}

// The console as systemd connects it to the journal: every line carries
// its priority, given or judged from its words; the file stays as it was.
TEST_P(RunLog, TheJournalsCopyCarriesEachLinesLevel) {
    struct stat info {};
    ASSERT_EQ(::fstat(fileno(console), &info), 0);
    const std::string stream = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    ASSERT_EQ(::setenv("JOURNAL_STREAM", stream.c_str(), 1), 0);
    setConsoleStream(console);
    ASSERT_EQ(open(), 0);
    setVerbose(true);
    logLine("服务启动完成\n");
    logLine("错误：打开文件失败=x.txt\n");
    logLine("警告：来自相同的源地址的连接已经存在\n");
    logLine("消息解析结果：控制器结果=时段错误(2)\n");
    logError("数据库连接中断\n");
    logWarning("队列将满\n");
    logInfo("权限同步：成功1条，失败2条\n");
    logVerbose("检查时段\n");
    logLine("DEBUG：检查时段失败\n");
    logText("上传记录失败，没有返回数据\n");
    logLine("第一行\n第二行\n");
    closeLog();
    ::unsetenv("JOURNAL_STREAM");
    setVerbose(false);

    const std::string screen = std::regex_replace(consoleText(), std::regex(kTime + " "), "");
    for (const char* line : {"<6>=+\n", "<6>\\[\\d+\\] Open log file name", "<6>\\[\\d+\\] kavri sdk build"})
        EXPECT_TRUE(std::regex_search(screen, std::regex(line))) << line << "\n" << screen;
    for (const char* line : {"<6>服务启动完成\n", "<3>错误：打开文件失败=x.txt\n", "<4>警告：来自相同的源地址的连接已经存在\n",
                             "<6>消息解析结果：控制器结果=时段错误(2)\n", "<3>数据库连接中断\n", "<4>队列将满\n",
                             "<6>权限同步：成功1条，失败2条\n", "<7>检查时段\n", "<7>DEBUG：检查时段失败\n",
                             "<3>上传记录失败，没有返回数据\n", "<6>第一行\n<6>第二行\n"})
        EXPECT_NE(screen.find(gbkToUtf8(line)), std::string::npos) << gbkToUtf8(line) << "\n" << screen;

    const std::string file = readFileBytes(fsName(path));
    EXPECT_NE(file.find("] 错误：打开文件失败=x.txt\n"), std::string::npos);
    EXPECT_NE(file.find("] 第一行\n第二行\n"), std::string::npos);
    EXPECT_EQ(file.find("<"), std::string::npos) << gbkToUtf8(file);
}

// Output redirected elsewhere (a pipe, a file) keeps plain lines even though
// it inherited the journal's variable.
TEST_P(RunLog, AStreamThatIsNotTheJournalGetsNoPrefixes) {
    FILE* journal = std::tmpfile();
    struct stat info {};
    ASSERT_EQ(::fstat(fileno(journal), &info), 0);
    const std::string stream = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    for (const std::string& value : {stream, std::string("garbage"), std::string("")}) {
        ASSERT_EQ(::setenv("JOURNAL_STREAM", value.c_str(), 1), 0);
        setConsoleStream(console);
        ASSERT_EQ(open(), 0);
        logLine("错误：打开文件失败\n");
        closeLog();
    }
    ::unsetenv("JOURNAL_STREAM");
    std::fclose(journal);
    EXPECT_EQ(consoleText().find("<3>"), std::string::npos) << consoleText();
}

std::vector<std::string> rolledCopies(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name != fsName("运行日志.txt")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every full file is moved aside under a stamped name; only the newest
// copies stay, or none at all, so the disk holds a bounded amount.
TEST_P(RunLog, RolledFilesAreKeptUpToTheirNumber) {
    struct Case {
        int kept;
        std::size_t copies;
    } cases[] = {{2, 2}, {0, 0}, {10, 6}};  // six: the banner's own file, then one a line
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        TempDir folder;
        const std::string log = folder.file("运行日志.txt");
        setLogFilesKept(c.kept);
        setLogSizeLimit(1LL << 40);
        ASSERT_EQ(openLog(log), 0);
        if (GetParam()) startLogWriter();
        setLogSizeLimit(1);  // every line fills the file
        for (int i = 1; i <= 6; ++i) logLine("第%d行\n", i);
        closeLog();

        const std::vector<std::string> copies = rolledCopies(folder);
        ASSERT_EQ(copies.size(), c.copies) << ::testing::PrintToString(copies);
        const std::regex stamped(R"(\d{14}(-\d+)?-)" + gbkToUtf8("运行日志.txt"));
        for (const std::string& name : copies) EXPECT_TRUE(std::regex_match(name, stamped)) << name;
        // The copies kept are the newest: each holds its line and its closing line.
        std::string kept;
        for (const std::string& name : copies) kept += readFileBytes(folder.path() + "/" + name);
        for (std::size_t i = 0; i < std::min<std::size_t>(c.copies, 5); ++i) {
            const std::string line = "第" + std::to_string(5 - i) + "行\n";
            EXPECT_NE(kept.find(line), std::string::npos) << gbkToUtf8(line);
        }
        EXPECT_EQ(count(kept, "日志文件关闭"), static_cast<int>(c.copies));
        EXPECT_NE(readFileBytes(fsName(log)).find("第6行\n"), std::string::npos);
    }
    setLogFilesKept(-1);
}

// Copies left by earlier runs (or moved aside at a start) count as well:
// opening the log deletes the oldest beyond the number; other files stay.
TEST_P(RunLog, OpeningTheLogDeletesOldCopiesBeyondTheNumber) {
    const std::vector<std::string> old = {"20250101000000-运行日志.txt", "20250101000000-2-运行日志.txt",
                                          "20250101000000-10-运行日志.txt", "20260101000000-运行日志.txt"};
    const std::vector<std::string> others = {"运行日志.txt.bak", "2025-运行日志.txt", "20250101000000-x-运行日志.txt",
                                             "20250101000000-其他.txt"};
    for (const std::string& name : old) writeFileBytes(fsName(dir.file(name)), "old\n");
    for (const std::string& name : others) writeFileBytes(fsName(dir.file(name)), "other\n");
    setLogFilesKept(2);
    ASSERT_EQ(open(), 0);
    closeLog();
    setLogFilesKept(-1);
    for (const std::string& name : {old[2], old[3]})
        EXPECT_TRUE(std::filesystem::exists(fsName(dir.file(name)))) << gbkToUtf8(name);
    for (const std::string& name : {old[0], old[1]})
        EXPECT_FALSE(std::filesystem::exists(fsName(dir.file(name)))) << gbkToUtf8(name);
    for (const std::string& name : others)
        EXPECT_TRUE(std::filesystem::exists(fsName(dir.file(name)))) << gbkToUtf8(name);
}

// A program that returns without closeLog (an early error return of the
// service) must neither abort on the running writer nor lose its last lines.
TEST(RunLogWriter, EndingWithoutCloseWritesTheQueueAndExitsCleanly) {
    TempDir dir;
    const std::string path = dir.file("运行日志.txt");
    EXPECT_EXIT(
        {
            setConsoleStream(nullptr);
            openLog(path);
            startLogWriter();
            for (int i = 0; i < 1000; ++i) logLine("line %d\n", i);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(readFileBytes(fsName(path)).find("line 999\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Writers, RunLog, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WriterThread" : "LoggingThread";
                         });

}  // namespace
