#include "utility/log/run_log.h"

#include <pthread.h>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "utility/config/static_settings.h"
#include "utility/log/time_text.h"
#include "utility/process/thread_id.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

#include "build_info.h"

namespace {

const char* const kTimeFormat = "%Y-%m-%d %H:%M:%S";
const char* const kDebugPrefix = "DEBUG：";
constexpr std::size_t kTimeSize = sizeof "2000-01-01 00:00:00";
constexpr std::size_t kKeptBatchCapacity = 1024;

// A line as the caller logged it: its time and thread are taken then, not
// when it reaches the file.
struct PendingLine {
    char time[kTimeSize];
    int threadId;
    std::string message;
};

struct LogState {
    // The queue side. Innermost: held for a push or a swap, nothing else.
    std::mutex queueLock;
    std::condition_variable wake;     // the writer: lines or a stop
    std::condition_variable drained;  // flushLog: the writer caught up
    std::vector<PendingLine> pending;
    bool writerRunning = false;
    bool stopping = false;
    unsigned long long queued = 0;
    unsigned long long written = 0;
    std::time_t cachedSecond = -1;
    char cachedTime[kTimeSize] = {};

    // The file side: the writer thread, or the logging thread while no
    // writer runs, and open/close. Taken without the queue lock held.
    std::mutex fileLock;
    FILE* file = nullptr;
    std::string path;
    long long position = 0;
    long long sizeLimit = -1;  // -1: not yet taken from the settings
    FILE* console = stdout;
    std::atomic<int> fileDescriptor{-1};  // for the crash path only

    std::thread writer;

    // A program that ends without closeLog (an early return) still gets its
    // queued lines written, and no running thread is left to a destructor.
    ~LogState() {
        {
            std::lock_guard<std::mutex> guard(queueLock);
            if (!writerRunning) return;
            stopping = true;
        }
        wake.notify_one();
        writer.join();
        std::lock_guard<std::mutex> guard(queueLock);
        writerRunning = false;
    }
};

LogState& state() {
    static LogState s;
    return s;
}

std::atomic<bool> verboseFlag{false};

// The local time text of this second, formatted once a second.
void stampTime(LogState& s, char (&out)[kTimeSize]) {
    const std::time_t now = std::time(nullptr);
    if (now != s.cachedSecond) {
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(s.cachedTime, sizeof s.cachedTime, kTimeFormat, &local);
        s.cachedSecond = now;
    }
    std::memcpy(out, s.cachedTime, kTimeSize);
}

// Callers hold the file lock, and flush the console when they are done.
void putConsole(LogState& s, const std::string& gbkText) {
    if (!s.console) return;
    std::string utf8 = gbkToUtf8(gbkText);
    std::fwrite(utf8.data(), 1, utf8.size(), s.console);
}

void writeConsole(LogState& s, const std::string& gbkText) {
    putConsole(s, gbkText);
    if (s.console) std::fflush(s.console);
}

void writeBanner(LogState& s) {
    const std::string now = timeText(kTimeFormat, false);
    const int tid = currentThreadId();
    char banner[2048];
    const int length = std::snprintf(banner, sizeof banner,
                                     "%s ===========================================================\n"
                                     "%s [%06d] Open log file name = %s，进程ID=%d\n"
                                     "%s [%06d] kavri sdk build=%d time=%s %s\n",
                                     now.c_str(), now.c_str(), tid, s.path.c_str(), static_cast<int>(::getpid()),
                                     now.c_str(), tid, TOLVANE_BUILD_NUMBER, __DATE__, __TIME__);
    std::fputs(banner, s.file);
    std::fflush(s.file);
    s.position += length > 0 ? length : 0;
    writeConsole(s, banner);
}

int openLocked(LogState& s) {
    s.file = openFile(s.path, "a");
    if (!s.file) return -1;
    std::fseek(s.file, 0, SEEK_END);
    s.position = ftello(s.file);
    s.fileDescriptor.store(fileno(s.file));
    writeBanner(s);
    return 0;
}

void closeLocked(LogState& s) {
    if (!s.file) return;
    std::string closing = timeText(kTimeFormat, false) + " $$$$$$日志文件关闭$$$$$$$\n";
    std::fputs(closing.c_str(), s.file);
    s.fileDescriptor.store(-1);
    std::fclose(s.file);
    s.file = nullptr;
}

// One line into the file, rolling the file over first when it has grown
// past the limit. The file is flushed by the caller. Callers hold the file lock.
void writeFileLine(LogState& s, const PendingLine& line, long long configuredLimit) {
    if (!s.file) return;
    if (s.position > (s.sizeLimit < 0 ? (s.sizeLimit = configuredLimit) : s.sizeLimit)) {
        closeLocked(s);
        removeFile(s.path);
        if (openLocked(s) != 0) return;
    }
    const int length = std::fprintf(s.file, "%s [%06d] %s", line.time, line.threadId, line.message.c_str());
    s.position += length > 0 ? length : 0;
}

std::string consoleText(const PendingLine& line) {
    std::string text;
    text.reserve(kTimeSize + line.message.size());
    text.append(line.time).append(" ").append(line.message);
    return text;
}

// The writer thread: takes every queued line at once, writes them with one
// flush of the file and one of the console.
void runWriter(LogState& s) {
    pthread_setname_np(pthread_self(), "log-writer");
    std::vector<PendingLine> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(s.queueLock);
            s.wake.wait(guard, [&s] { return s.stopping || !s.pending.empty(); });
            if (s.pending.empty()) return;
            batch.swap(s.pending);
        }
        const long long configuredLimit = logSizeLimitBytes();
        {
            std::lock_guard<std::mutex> guard(s.fileLock);
            for (const PendingLine& line : batch) {
                writeFileLine(s, line, configuredLimit);
                putConsole(s, consoleText(line));
            }
            if (s.file) std::fflush(s.file);
            if (s.console) std::fflush(s.console);
        }
        {
            std::lock_guard<std::mutex> guard(s.queueLock);
            s.written += batch.size();
        }
        s.drained.notify_all();
        batch.clear();
        // A burst (thousands of complaints at once) must not stay reserved.
        if (batch.capacity() > kKeptBatchCapacity) std::vector<PendingLine>().swap(batch);
    }
}

void stopWriter(LogState& s) {
    {
        std::lock_guard<std::mutex> guard(s.queueLock);
        if (!s.writerRunning) return;
        s.stopping = true;
    }
    s.wake.notify_one();
    s.writer.join();
    std::lock_guard<std::mutex> guard(s.queueLock);
    s.writerRunning = false;
    s.stopping = false;
}

void writeMessage(std::string message) {
    PendingLine line;
    line.message = std::move(message);
    line.threadId = currentThreadId();

    LogState& s = state();
    {
        std::lock_guard<std::mutex> guard(s.queueLock);
        if (s.writerRunning) {
            stampTime(s, line.time);
            s.pending.push_back(std::move(line));
            ++s.queued;
            if (s.pending.size() == 1) s.wake.notify_one();
            return;
        }
    }
    // The first call reads the settings file, which takes its own lock:
    // not under the log's locks.
    const long long configuredLimit = logSizeLimitBytes();
    std::lock_guard<std::mutex> guard(s.fileLock);
    {
        std::lock_guard<std::mutex> queueGuard(s.queueLock);
        stampTime(s, line.time);
    }
    writeFileLine(s, line, configuredLimit);
    if (s.file) std::fflush(s.file);
    if (s.console) writeConsole(s, consoleText(line));
}

void writeLine(const char* format, va_list args) {
    char message[1024 + 1];
    int length = std::vsnprintf(message, 1024, format, args);
    // A cut message still ends its line, so the next line does not join it.
    if (length >= 1024 && message[1022] != '\n') std::strcpy(message + 1023, "\n");
    writeMessage(message);
}

}  // namespace

int openLog(const std::string& path) {
    LogState& s = state();
    flushLog();  // lines logged before belong to the file open then
    std::lock_guard<std::mutex> guard(s.fileLock);
    closeLocked(s);
    s.path = path;
    return openLocked(s);
}

void closeLog() {
    LogState& s = state();
    stopWriter(s);
    std::lock_guard<std::mutex> guard(s.fileLock);
    closeLocked(s);
}

void startLogWriter() {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.queueLock);
    if (s.writerRunning) return;
    s.writer = std::thread(runWriter, std::ref(s));
    s.writerRunning = true;
}

void flushLog() {
    LogState& s = state();
    std::unique_lock<std::mutex> guard(s.queueLock);
    const unsigned long long target = s.queued;
    s.drained.wait(guard, [&s, target] { return !s.writerRunning || s.written >= target; });
}

void writeQueuedLogLinesAfterCrash() {
    LogState& s = state();
    // The crashed thread may hold the lock, or anything else: never wait.
    if (!s.queueLock.try_lock()) return;
    const int fd = s.fileDescriptor.load();
    if (fd >= 0) {
        for (const PendingLine& line : s.pending) {
            char text[1100];
            const int length =
                std::snprintf(text, sizeof text, "%s [%06d] %s", line.time, line.threadId, line.message.c_str());
            if (length <= 0) continue;
            const std::size_t size = length < static_cast<int>(sizeof text) ? length : sizeof text - 1;
            if (::write(fd, text, size) < 0) break;
        }
    }
    s.queueLock.unlock();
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

void logText(std::string message) {
    // As the format would have cut it.
    if (message.size() >= 1024) {
        message.resize(1023);
        if (message[1022] != '\n') message.push_back('\n');
    }
    writeMessage(std::move(message));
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
    std::lock_guard<std::mutex> guard(s.fileLock);
    s.sizeLimit = bytes;
}

void setConsoleStream(FILE* stream) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.fileLock);
    s.console = stream;
}
