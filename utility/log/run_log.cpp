#include "utility/log/run_log.h"

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include "utility/log/journal_stream.h"
#include "utility/log/log_settings.h"
#include "utility/log/rolled_logs.h"
#include "utility/log/time_text.h"
#include "utility/process/thread_id.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

#include "build_info.h"

namespace {

const char* const kTimeFormat = "%Y-%m-%d %H:%M:%S";
constexpr char kDebugPrefix[] = "DEBUG：";
constexpr std::size_t kTimeSize = sizeof "2000-01-01 00:00:00";
constexpr std::size_t kKeptBatchCapacity = 1024;
// Lines waiting for the writer; a logging thread waits for room beyond it.
constexpr std::size_t kQueueLimit = 100000;
// How long the writer lets lines gather once one came.
constexpr auto kGather = std::chrono::milliseconds(20);

// A line as the caller logged it: its time and thread are taken then, not
// when it reaches the file.
struct PendingLine {
    char time[kTimeSize];
    int threadId;
    std::string message;
    std::optional<LogLevel> level;  // none: taken from the words when needed
};

// The roll-over settings, read before the log's locks are taken.
struct RollSettings {
    long long sizeLimit;
    int filesKept;
};

RollSettings configuredRollSettings() { return {logSizeLimitBytes(), logFilesKept()}; }

struct LogState {
    // The queue side. Innermost: held for a push or a swap, nothing else.
    std::mutex queueLock;
    std::condition_variable wake;     // the writer: lines or a stop
    std::condition_variable drained;  // flushLog: the writer caught up
    std::vector<PendingLine> pending;
    // The batch the writer is writing, until it is in the file: the crash
    // path writes it when the writer could not finish.
    const std::vector<PendingLine>* inFlight = nullptr;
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
    int filesKept = -1;        // likewise
    FILE* console = stdout;
    bool consoleIsJournal = isJournalStream(STDOUT_FILENO);
    std::atomic<int> fileDescriptor{-1};  // for the crash path only

    std::thread writer;

    // A program that ends without closeLog (an early return) still gets its
    // queued lines written, and no running thread is left to a destructor.
    ~LogState();
};

LogState& state() {
    static LogState s;
    return s;
}

std::atomic<bool> verboseFlag{false};

// A decision logs a dozen DEBUG lines per swipe, nearly always dropped: the
// prefix is compared in place rather than by a call, up to the first byte
// that differs, so never past the end of a shorter format.
template <std::size_t... I>
bool startsWithDebugPrefix(const char* format, std::index_sequence<I...>) {
    return ((format[I] == kDebugPrefix[I]) && ...);
}

bool isDebugFormat(const char* format) {
    return startsWithDebugPrefix(format, std::make_index_sequence<sizeof kDebugPrefix - 1>());
}

// The local time text of this second, formatted once a second. The clock
// the other log lines use, not time()'s coarser one.
void stampTime(LogState& s, char (&out)[kTimeSize]) {
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    const std::time_t now = clock.tv_sec;
    if (now != s.cachedSecond) {
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(s.cachedTime, sizeof s.cachedTime, kTimeFormat, &local);
        s.cachedSecond = now;
    }
    std::memcpy(out, s.cachedTime, kTimeSize);
}

// Each line of `text` with the journal's priority prefix in front.
std::string withPrefixes(const std::string& text, const char* prefix) {
    std::string prefixed;
    prefixed.reserve(text.size() + 8);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        prefixed.append(prefix).append(text, start, next - start);
        start = next;
    }
    return prefixed;
}

// Callers hold the file lock, and flush the console when they are done.
// `level` is asked for only when the console is the journal's.
template <typename LevelOf>
void putConsole(LogState& s, const std::string& gbkText, LevelOf level) {
    if (!s.console) return;
    std::string utf8 = gbkToUtf8(gbkText);
    if (s.consoleIsJournal) utf8 = withPrefixes(utf8, journalPrefix(level()));
    std::fwrite(utf8.data(), 1, utf8.size(), s.console);
}

LogLevel levelOf(const PendingLine& line) { return line.level ? *line.level : levelOfText(line.message); }

template <typename LevelOf>
void writeConsole(LogState& s, const std::string& gbkText, LevelOf level) {
    putConsole(s, gbkText, level);
    if (s.console) std::fflush(s.console);
}

// `now` and `tid`: of the line that opens the file.
void writeBanner(LogState& s, const char* now, int tid) {
    char banner[2048];
    const int length = std::snprintf(banner, sizeof banner,
                                     "%s ===========================================================\n"
                                     "%s [%06d] Open log file name = %s，进程ID=%d\n"
                                     "%s [%06d] kavri sdk build=%d time=%s %s\n",
                                     now, now, tid, s.path.c_str(), static_cast<int>(::getpid()), now, tid,
                                     TOLVANE_BUILD_NUMBER, __DATE__, __TIME__);
    std::fputs(banner, s.file);
    std::fflush(s.file);
    s.position += length > 0 ? length : 0;
    writeConsole(s, banner, [] { return LogLevel::Info; });
}

int openLocked(LogState& s, const char* now, int tid) {
    s.file = openFile(s.path, "a");
    if (!s.file) return -1;
    std::fseek(s.file, 0, SEEK_END);
    s.position = ftello(s.file);
    s.fileDescriptor.store(fileno(s.file));
    writeBanner(s, now, tid);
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

// Room for a line as the file holds it: time, thread and a message of at
// most 1024 characters.
constexpr std::size_t kFileLineSize = 1100;

// The line as the file holds it, into `text`; its length. No allocation: the
// crash path uses it too.
std::size_t formatFileLine(const PendingLine& line, char (&text)[kFileLineSize]) {
    const int length =
        std::snprintf(text, sizeof text, "%s [%06d] %s", line.time, line.threadId, line.message.c_str());
    if (length <= 0) return 0;
    return static_cast<std::size_t>(length) < sizeof text ? static_cast<std::size_t>(length) : sizeof text - 1;
}

std::string fileText(const PendingLine& line) {
    char text[kFileLineSize];
    return std::string(text, formatFileLine(line, text));
}

// The settings in force: the test hooks', else the configured ones.
// Callers hold the file lock.
RollSettings rollSettings(LogState& s, const RollSettings& configured) {
    if (s.sizeLimit < 0) s.sizeLimit = configured.sizeLimit;
    if (s.filesKept < 0) s.filesKept = configured.filesKept;
    return {s.sizeLimit, s.filesKept};
}

// Callers hold the file lock.
bool rollOverDue(LogState& s, const RollSettings& configured) {
    return s.file && s.position > rollSettings(s, configured).sizeLimit;
}

// A new file in place of the full one, which is kept under a stamped name
// (the oldest copies beyond the kept number go) or deleted when none are
// kept. The new file's opening lines carry the time and thread of the line
// that goes in first. Callers hold the file lock.
void rollOver(LogState& s, const PendingLine& line, const RollSettings& configured) {
    closeLocked(s);
    const int kept = rollSettings(s, configured).filesKept;
    if (kept > 0 && renameFile(s.path, rolledLogPath(s.path, std::time(nullptr))))
        removeRolledLogsBeyond(s.path, kept);
    else
        removeFile(s.path);
    openLocked(s, line.time, line.threadId);
}

// One line into the file at once (no writer thread). Callers hold the file lock.
void writeFileLine(LogState& s, const PendingLine& line, const RollSettings& configured) {
    if (rollOverDue(s, configured)) rollOver(s, line, configured);
    if (!s.file) return;
    const std::string text = fileText(line);
    writeAll(fileno(s.file), text);
    s.position += static_cast<long long>(text.size());
}

std::string consoleText(const PendingLine& line) {
    std::string text;
    text.reserve(kTimeSize + line.message.size());
    text.append(line.time).append(" ").append(line.message);
    return text;
}

// The writer thread: takes every queued line at once and writes them with
// one write of the file (one per roll-over) and one flush of the console.
// The stdio buffer of the file is always empty here: every stdio write to
// it (banner, closing line) is flushed at once.
void runWriter(LogState& s) {
    pthread_setname_np(pthread_self(), "log-writer");
    std::vector<PendingLine> batch;
    std::string chunk;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(s.queueLock);
            s.wake.wait(guard, [&s] { return s.stopping || !s.pending.empty(); });
            // A moment for more lines: under load the writer then wakes and
            // writes a few dozen times a second, not once for every line.
            if (!s.stopping) s.wake.wait_for(guard, kGather, [&s] { return s.stopping; });
            if (s.pending.empty()) {
                // Ended under the lock: a line logged from now on is written by its thread.
                s.writerRunning = false;
                s.drained.notify_all();
                return;
            }
            batch.swap(s.pending);
            s.inFlight = &batch;
        }
        s.drained.notify_all();  // room in the queue again
        const RollSettings configured = configuredRollSettings();
        {
            std::lock_guard<std::mutex> guard(s.fileLock);
            for (const PendingLine& line : batch) {
                if (rollOverDue(s, configured)) {
                    writeAll(fileno(s.file), chunk);
                    chunk.clear();
                    rollOver(s, line, configured);
                }
                if (s.file) {
                    const std::size_t before = chunk.size();
                    chunk += fileText(line);
                    s.position += static_cast<long long>(chunk.size() - before);
                }
                putConsole(s, consoleText(line), [&line] { return levelOf(line); });
            }
            if (s.file) writeAll(fileno(s.file), chunk);
            chunk.clear();
            if (s.console) std::fflush(s.console);
        }
        {
            std::lock_guard<std::mutex> guard(s.queueLock);
            s.inFlight = nullptr;
        }
        // Freed before flushLog hears of it: a caller that trims the heap
        // after a flush finds this memory free. A burst (thousands of
        // complaints at once) must not stay reserved either.
        const std::size_t done = batch.size();
        batch.clear();
        if (batch.capacity() > kKeptBatchCapacity) std::vector<PendingLine>().swap(batch);
        if (chunk.capacity() > kKeptBatchCapacity * 128) std::string().swap(chunk);
        {
            std::lock_guard<std::mutex> guard(s.queueLock);
            s.written += done;
        }
        s.drained.notify_all();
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
    s.stopping = false;
}

void writeMessage(std::string message, std::optional<LogLevel> level) {
    PendingLine line;
    line.message = std::move(message);
    line.threadId = currentThreadId();
    line.level = level;

    LogState& s = state();
    {
        std::unique_lock<std::mutex> guard(s.queueLock);
        // A writer that cannot keep up slows the loggers down instead of
        // filling the memory.
        s.drained.wait(guard, [&s] { return !s.writerRunning || s.pending.size() < kQueueLimit; });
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
    const RollSettings configured = configuredRollSettings();
    std::lock_guard<std::mutex> guard(s.fileLock);
    {
        std::lock_guard<std::mutex> queueGuard(s.queueLock);
        stampTime(s, line.time);
    }
    writeFileLine(s, line, configured);
    if (s.console) writeConsole(s, consoleText(line), [&line] { return levelOf(line); });
}

void writeLine(std::optional<LogLevel> level, const char* format, va_list args) {
    char message[1024 + 1];
    int length = std::vsnprintf(message, 1024, format, args);
    // A cut message still ends its line, so the next line does not join it.
    if (length >= 1024 && message[1022] != '\n') std::strcpy(message + 1023, "\n");
    writeMessage(message, level);
}

}  // namespace

int openLog(const std::string& path) {
    LogState& s = state();
    flushLog();  // lines logged before belong to the file open then
    const RollSettings configured = configuredRollSettings();
    std::lock_guard<std::mutex> guard(s.fileLock);
    closeLocked(s);
    s.path = path;
    // Copies moved aside by an earlier run or a start count as well.
    removeRolledLogsBeyond(path, rollSettings(s, configured).filesKept);
    return openLocked(s, timeText(kTimeFormat, false).c_str(), currentThreadId());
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
    // The crashed thread may hold the lock, or a thread that goes on for a
    // moment: tried for a while, never waited on.
    bool locked = s.queueLock.try_lock();
    for (int attempt = 0; !locked && attempt < 50; ++attempt) {
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
        locked = s.queueLock.try_lock();
    }
    if (!locked) return;
    const int fd = s.fileDescriptor.load();
    if (fd >= 0) {
        const auto writeLines = [fd](const std::vector<PendingLine>& lines) {
            for (const PendingLine& line : lines) {
                char text[kFileLineSize];
                if (::write(fd, text, formatFileLine(line, text)) < 0) return;
            }
        };
        // A batch the writer had not finished may be in the file in part.
        if (s.inFlight) writeLines(*s.inFlight);
        writeLines(s.pending);
    }
    s.queueLock.unlock();
}

LogState::~LogState() { stopWriter(*this); }

void logLine(const char* format, ...) {
    if (!verboseFlag.load(std::memory_order_relaxed) && isDebugFormat(format)) return;
    va_list args;
    va_start(args, format);
    writeLine(std::nullopt, format, args);
    va_end(args);
}

void logError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(LogLevel::Error, format, args);
    va_end(args);
}

void logWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(LogLevel::Warning, format, args);
    va_end(args);
}

void logInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(LogLevel::Info, format, args);
    va_end(args);
}

void logText(std::string message) {
    // As the format would have cut it.
    if (message.size() >= kLogMessageLimit) {
        message.resize(kLogMessageLimit - 1);
        if (message.back() != '\n') message.push_back('\n');
    }
    writeMessage(std::move(message), std::nullopt);
}

void logVerbose(const char* format, ...) {
    if (!verboseFlag.load(std::memory_order_relaxed)) return;
    va_list args;
    va_start(args, format);
    writeLine(LogLevel::Debug, format, args);
    va_end(args);
}

void setVerbose(bool verbose) { verboseFlag.store(verbose); }

bool isVerbose() { return verboseFlag.load(); }

void setLogSizeLimit(long long bytes) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.fileLock);
    s.sizeLimit = bytes;
}

void setLogFilesKept(int kept) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.fileLock);
    s.filesKept = kept;
}

void setConsoleStream(FILE* stream) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.fileLock);
    s.console = stream;
    s.consoleIsJournal = stream && isJournalStream(fileno(stream));
}
