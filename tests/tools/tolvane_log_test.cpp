// tolvane-log: the run log as UTF-8, followed across its roll-overs; and the
// service's console copy for the journal, with each line's priority.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/program_output.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_client.h"
#include "tools/tolvane_log/log_follower.h"
#include "utility/log/rolled_logs.h"
#include "utility/log/run_log.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

extern char** environ;

namespace {

using std::chrono::milliseconds;

const std::string kTime = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

void append(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// A line waits for its end, even with half a character read; a file not
// there yet is waited for.
TEST(LogFollower, HandsOutWholeLinesAsUtf8) {
    TempDir dir;
    const std::string path = dir.file("log.txt");
    const std::string second = "第二行";  // GBK: the last character is two bytes
    struct Step {
        std::string appended;
        std::string polled;  // UTF-8
    } steps[] = {
        {"", ""},
        {"第一行\n" + second.substr(0, second.size() - 1), gbkToUtf8("第一行\n")},
        {"", ""},
        {second.substr(second.size() - 1) + "\n", gbkToUtf8("第二行\n")},
        {"\n", "\n"},
    };
    LogFollower follower(path);
    EXPECT_EQ(follower.begin(std::nullopt), "");
    EXPECT_FALSE(follower.isOpen());
    for (const Step& step : steps) {
        if (!step.appended.empty()) append(path, step.appended);
        EXPECT_EQ(follower.poll(), step.polled) << gbkToUtf8(step.appended);
    }
    append(path, "无结尾");
    EXPECT_EQ(follower.poll(), "");
    EXPECT_EQ(follower.rest(), gbkToUtf8("无结尾"));
}

TEST(LogFollower, BeginsWithTheLastLines) {
    TempDir dir;
    struct Case {
        std::string content;
        std::optional<std::size_t> lines;
        std::string begun;
        std::string rest;
    } cases[] = {
        {"一\n二\n三\n", std::nullopt, "一\n二\n三\n", ""},
        {"一\n二\n三\n", 0, "", ""},
        {"一\n二\n三\n", 2, "二\n三\n", ""},
        {"一\n二\n三\n", 5, "一\n二\n三\n", ""},
        {"一\n二\n三", 1, "", "三"},
        {"一\n二\n三", 2, "二\n", "三"},
        {std::string(100000, 'x') + "\n" + std::string(70000, 'y') + "\n", 1, std::string(70000, 'y') + "\n", ""},
        {"", 3, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(gbkToUtf8(c.content.substr(0, 20)) + " " + std::to_string(c.lines.value_or(999)));
        const std::string path = dir.file("log.txt");
        writeFileBytes(path, c.content);
        LogFollower follower(path);
        EXPECT_EQ(follower.begin(c.lines), gbkToUtf8(c.begun));
        EXPECT_EQ(follower.rest(), gbkToUtf8(c.rest));
    }
}

// The real run log rolling over under the reader: every line comes once, in
// order, the end of each old file before the new file.
TEST(LogFollower, FollowsTheRunLogAcrossItsRollOvers) {
    TempDir dir;
    const std::string log = dir.file("运行日志.txt");
    setConsoleStream(nullptr);
    setLogFilesKept(2);
    setLogSizeLimit(1LL << 40);
    ASSERT_EQ(openLog(log), 0);
    LogFollower follower(fsName(log));
    std::string read = follower.begin(std::nullopt);
    for (int line = 1; line <= 6; ++line) {
        if (line == 3) setLogSizeLimit(1);  // from here on each line rolls the file over
        logLine("第%d行\n", line);
        flushLog();
        read += follower.poll();
    }
    closeLog();
    setConsoleStream(stdout);
    setLogFilesKept(-1);
    setLogSizeLimit(-1);
    read += follower.poll();

    std::size_t at = 0;
    for (int line = 1; line <= 6; ++line) {
        const std::string text = gbkToUtf8("] 第" + std::to_string(line) + "行\n");
        EXPECT_EQ(count(read, text), 1) << text << read;
        EXPECT_GT(read.find(text), at) << text << read;
        at = read.find(text);
    }
    EXPECT_EQ(count(read, "Open log file name"), 5) << read;
    EXPECT_EQ(count(read, gbkToUtf8("日志文件关闭")), 5) << read;
    EXPECT_EQ(rolledLogPaths(log).size(), 2u);
}

// tolvane-log started with a pipe for its output; stopped when the object goes.
class FollowingProgram {
public:
    explicit FollowingProgram(std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        output_ = fds[0];
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    }
    ~FollowingProgram() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        ::close(output_);
    }
    // Reads until `text` has come or `timeout` passed; what came so far.
    const std::string& readUntil(const std::string& text, milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (read_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) break;
            read_.append(buffer, static_cast<std::size_t>(n));
        }
        return read_;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string read_;
};

TEST(TolvaneLogProgram, PrintsTheLogAsUtf8) {
    TempDir dir;
    const std::string path = dir.file("log.txt");
    writeFileBytes(path, "第一行\n第二行\n第三行\n");
    struct Case {
        std::string args;
        int code;
        std::string output;  // GBK; UTF-8 expected
    } cases[] = {
        {path, 0, "第一行\n第二行\n第三行\n"},
        {"-n 1 " + path, 0, "第三行\n"},
        {dir.file("missing.txt"), 1, "tolvane-log: cannot read " + dir.file("missing.txt") + "\n"},
        {"-n x " + path, 2, "tolvane-log: -n wants a number of lines\n"},
        {"-q " + path, 2, "tolvane-log: unexpected -q\n"},
    };
    for (const Case& c : cases) {
        auto [output, code] = runCommand(std::string(TOLVANE_LOG_BINARY) + " " + c.args);
        EXPECT_EQ(code, c.code) << c.args;
        EXPECT_EQ(output.substr(0, gbkToUtf8(c.output).size()), gbkToUtf8(c.output)) << c.args;
    }
}

// -f prints the last lines, then what is added, also after the file was
// moved aside and a new one begun.
TEST(TolvaneLogProgram, FollowsAcrossARollOver) {
    TempDir dir;
    const std::string log = dir.file("运行日志.txt");
    writeFileBytes(fsName(log), "旧的一行\n最后一行\n");
    FollowingProgram follower({TOLVANE_LOG_BINARY, "-f", "-n", "1", fsName(log)});
    EXPECT_EQ(follower.readUntil(gbkToUtf8("最后一行\n"), milliseconds(10000)), gbkToUtf8("最后一行\n"));
    append(fsName(log), "新的一行\n");
    follower.readUntil(gbkToUtf8("新的一行\n"), milliseconds(10000));
    append(fsName(log), "旧文件的末行\n");
    ASSERT_TRUE(renameFile(log, rolledLogPath(log, std::time(nullptr))));
    writeFileBytes(fsName(log), "新文件的首行\n");
    EXPECT_EQ(follower.readUntil(gbkToUtf8("新文件的首行\n"), milliseconds(10000)),
              gbkToUtf8("最后一行\n新的一行\n旧文件的末行\n新文件的首行\n"));
}

// The service under systemd: its console is the journal's stream. Every line
// there carries a priority, the failures of the start "<3>"; the GBK file
// has none, and tolvane-log, beside the service, reads it without a name.
TEST(TolvaneLogWithService, TheJournalGetsLevelsAndTheLogReadsAsUtf8) {
    ServiceProcess service(TOLVANE_BINARY, shippedServiceConfig(SOURCE_DIR, freeUdpPort()));
    const std::string console = service.folder().file("console.txt");
    writeFileBytes(console, "");
    struct stat info {};
    ASSERT_EQ(::stat(console.c_str(), &info), 0);
    ::setenv("JOURNAL_STREAM", (std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)).c_str(), 1);
    service.start();
    ::unsetenv("JOURNAL_STREAM");
    ASSERT_TRUE(service.waitForLog("加载黑名单结束", milliseconds(10000))) << gbkToUtf8(service.logText());

    const std::string screen = service.consoleText();
    EXPECT_TRUE(std::regex_search(screen, std::regex("(^|\n)<6>" + kTime + gbkToUtf8(" 服务启动完成\n")))) << screen;
    // The lists are missing in a fresh folder.
    EXPECT_TRUE(std::regex_search(screen, std::regex("(^|\n)<3>" + kTime + gbkToUtf8(" 打开白名单")))) << screen;
    EXPECT_TRUE(std::regex_search(screen, std::regex("^(<[3467]>[^\n]*\n)+$"))) << screen;

    const std::string tolvaneLog = service.folder().file("tolvane-log");
    std::filesystem::copy_file(TOLVANE_LOG_BINARY, tolvaneLog);
    auto [output, code] = runCommand("cd / && " + tolvaneLog);
    EXPECT_EQ(code, 0) << output;
    const std::string file = service.logText();
    EXPECT_EQ(file.find('<'), std::string::npos);
    EXPECT_EQ(output.substr(0, file.size() / 2), gbkToUtf8(file).substr(0, file.size() / 2));
    EXPECT_NE(output.find(gbkToUtf8("打开白名单")), std::string::npos) << output;
    service.signal(SIGTERM);
    EXPECT_TRUE(service.waitForExit(milliseconds(10000)).has_value());
}

}  // namespace
