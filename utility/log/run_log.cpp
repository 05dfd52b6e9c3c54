#include "utility/log/run_log.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "utility/config/static_settings.h"
#include "utility/log/time_text.h"
#include "utility/process/thread_id.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

#include "build_info.h"

namespace {

const char* const kTimeFormat = "%Y-%m-%d %H:%M:%S";
const char* const kDebugPrefix = "DEBUG：";

struct LogState {
    std::mutex lock;  // innermost: nothing is logged or locked while it is held
    FILE* file = nullptr;
    std::string path;
    long long sizeLimit = -1;  // -1: not yet taken from the settings
    FILE* console = stdout;
};

LogState& state() {
    static LogState s;
    return s;
}

std::atomic<bool> verboseFlag{false};

// Callers hold the lock.
void writeConsole(LogState& s, const std::string& gbkLine) {
    if (!s.console) return;
    std::string utf8 = gbkToUtf8(gbkLine);
    std::fwrite(utf8.data(), 1, utf8.size(), s.console);
    std::fflush(s.console);
}

void writeBanner(LogState& s) {
    const std::string now = timeText(kTimeFormat, false);
    const int tid = currentThreadId();
    char banner[2048];
    std::snprintf(banner, sizeof banner,
                  "%s ===========================================================\n"
                  "%s [%06d] Open log file name = %s，进程ID=%d\n"
                  "%s [%06d] kavri sdk build=%d time=%s %s\n",
                  now.c_str(), now.c_str(), tid, s.path.c_str(), static_cast<int>(::getpid()), now.c_str(),
                  tid, TOLVANE_BUILD_NUMBER, __DATE__, __TIME__);
    std::fputs(banner, s.file);
    std::fflush(s.file);
    writeConsole(s, banner);
}

int openLocked(LogState& s) {
    s.file = openFile(s.path, "a");
    if (!s.file) return -1;
    writeBanner(s);
    return 0;
}

void closeLocked(LogState& s) {
    if (!s.file) return;
    std::string closing = timeText(kTimeFormat, false) + " $$$$$$日志文件关闭$$$$$$$\n";
    std::fputs(closing.c_str(), s.file);
    std::fclose(s.file);
    s.file = nullptr;
}

long long sizeLimit(LogState& s, long long configured) {
    if (s.sizeLimit < 0) s.sizeLimit = configured;
    return s.sizeLimit;
}

void writeLine(const char* format, va_list args) {
    char message[1024 + 1];
    int length = std::vsnprintf(message, 1024, format, args);
    // A cut message still ends its line, so the next line does not join it.
    if (length >= 1024 && message[1022] != '\n') std::strcpy(message + 1023, "\n");

    // The first call reads the settings file, which takes its own lock:
    // not under the log lock.
    const long long configuredLimit = logSizeLimitBytes();
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.file) {
        off_t position = ftello(s.file);
        if (position > sizeLimit(s, configuredLimit)) {
            closeLocked(s);
            removeFile(s.path);
            openLocked(s);
        }
    }
    const std::string now = timeText(kTimeFormat, false);
    if (s.file) {
        std::fprintf(s.file, "%s [%06d] %s", now.c_str(), currentThreadId(), message);
        std::fflush(s.file);
    }
    writeConsole(s, now + " " + message);
}

}  // namespace

int openLog(const std::string& path) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    closeLocked(s);
    s.path = path;
    return openLocked(s);
}

void closeLog() {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    closeLocked(s);
}

void logLine(const char* format, ...) {
    if (!verboseFlag.load(std::memory_order_relaxed) &&
        std::strncmp(format, kDebugPrefix, std::strlen(kDebugPrefix)) == 0)
        return;
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void logVerbose(const char* format, ...) {
    if (!verboseFlag.load(std::memory_order_relaxed)) return;
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void setVerbose(bool verbose) { verboseFlag.store(verbose); }

bool isVerbose() { return verboseFlag.load(); }

void setLogSizeLimit(long long bytes) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sizeLimit = bytes;
}

void setConsoleStream(FILE* stream) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.console = stream;
}
