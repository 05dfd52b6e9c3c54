// tolvane-log: the run log as UTF-8 for the terminal and the usual tools,
// and with -f what is added to it, across its roll-overs.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "tools/tolvane_log/log_follower.h"
#include "utility/process/program_directory.h"
#include "utility/text/file_name.h"

namespace {

// UTF-8 for the terminal (u8: the program's other literals are GBK).
const char* const kUsage =
    u8"usage: tolvane-log [-f] [-n LINES] [FILE]\n"
    "  prints the run log (GBK) as UTF-8\n"
    "  -f        then prints what is added, across roll-overs, until stopped\n"
    "  -n LINES  only the last LINES lines (default: all; with -f, 10)\n"
    "  FILE      default: log/运行日志.txt in the service's folder (the\n"
    "            folder tolvane-log is installed in)\n";

// The follow loop sleeps this long after an empty poll, so an idle log costs about five wake-ups a
// second.
constexpr auto kPollInterval = std::chrono::milliseconds(200);

// Exit status 2 marks a usage error, apart from 1 for a log that cannot be read; the usage text
// follows the reason.
int usageError(const char* why) {
    std::fprintf(stderr, "tolvane-log: %s\n%s", why, kUsage);
    return 2;
}

// The flush after each piece lets followed lines reach a pipe or terminal as soon as they are
// read, not when the stdio buffer fills.
void print(const std::string& text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Only one to nine decimal digits pass, so stoul can neither throw nor exceed the range: "250"
// gives 250, while "", "-3" and "1234567890" give nothing, which main reports as a usage error.
std::optional<std::size_t> lineCount(const char* text) {
    if (!*text || std::strspn(text, "0123456789") != std::strlen(text) || std::strlen(text) > 9) return std::nullopt;
    return static_cast<std::size_t>(std::stoul(text));
}

}  // namespace

int main(int argc, char** argv) {
    bool follow = false;
    std::optional<std::size_t> lines;
    std::optional<std::string> path;
    // Options come in any order. The first argument that is empty or does not start with '-'
    // becomes the file; a second one, or "-n" as the last argument, falls to the error branch.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-f") {
            follow = true;
        } else if (arg == "-n" && i + 1 < argc) {
            lines = lineCount(argv[++i]);
            if (!lines) return usageError("-n wants a number of lines");
        } else if (!path && (arg.empty() || arg[0] != '-')) {
            path = arg;
        } else {
            return usageError(("unexpected " + arg).c_str());
        }
    }
    if (!path) path = fsName(programDirectory() + "/log/运行日志.txt");
    // Following without -n starts from the last 10 lines; with neither option begin() gets nothing
    // and returns the whole file.
    if (follow && !lines) lines = 10;

    LogFollower log(*path);
    print(log.begin(lines));
    if (!follow) {
        // Only a one-shot read fails on a missing file; following instead reports that it waits
        // and lets poll() find the file later.
        if (!log.isOpen()) {
            std::fprintf(stderr, "tolvane-log: cannot read %s\n", path->c_str());
            return 1;
        }
        // A last line without its end yet is printed as it stands.
        std::string rest = log.rest();
        if (!rest.empty()) print(rest + "\n");
        return 0;
    }
    if (!log.isOpen()) std::fprintf(stderr, "tolvane-log: waiting for %s\n", path->c_str());
    // Runs until the process is stopped: an empty poll sleeps, while any text is printed and
    // polled again without a pause.
    for (;;) {
        const std::string text = log.poll();
        if (text.empty())
            std::this_thread::sleep_for(kPollInterval);
        else
            print(text);
    }
}
