#pragma once
// The run log: one file and the console, one line format. Every thread logs
// through here so the file is a single chronological stream.
//
// Any thread, under any other lock. A line takes its time and thread when it
// is logged. Without a writer thread the logging thread writes and flushes
// it at once; once startLogWriter has run, lines are queued and a thread of
// the log's own writes them in batches, in the order they were logged, with
// one flush of the file and one console write per batch (the service: a
// swipe logs a dozen lines). closeLog and the crash handler drain the queue.
//
// Two locks, neither recursive. The queue lock guards the queue, its counts
// and the time cache; it is the innermost lock of the process: while it is
// held nothing is logged and no other lock is taken. The file lock guards
// the file, its roll-over, the size limit and the console stream; the queue
// lock may be taken under it, never the other way. Settings are read before
// either is taken. The verbose flag is atomic and read without them.
//
// The file is GBK and shows no levels. The console copy is UTF-8; when it
// is the journal's stream (systemd's JOURNAL_STREAM) each of its lines
// begins with the priority of its level ("<3>" an error, see log_level.h).
//
// A full file is moved aside as "<stamp>-<name>" (rolled_logs.h) and a new
// one begun; of the copies only the newest options/log-files-kept stay.

#include <cstddef>
#include <cstdio>
#include <string>

#include "utility/log/log_level.h"

// Opens (appending) the log file and writes the banner. A log already open is
// closed first. Copies of it rolled over beyond the kept number are deleted.
// Returns 0, or -1 when the file cannot be opened; lines then go to the
// console only.
int openLog(const std::string& path);

// Stops the writer thread once it has written every queued line, writes the
// closing line and closes the file. Later lines reach the console only.
void closeLog();

// From now until closeLog, lines are written by a thread of the log's own.
void startLogWriter();

// Returns once every line logged before the call is in the file.
void flushLog();

// For the crash handler: writes the lines still queued straight to the file,
// unless the queue is locked (perhaps by the crashed thread). Never waits.
void writeQueuedLogLinesAfterCrash();

// One log line, printf-style, cut at 1023 characters. A format that begins
// with "DEBUG：" is written only in verbose mode. Its level is taken from its
// words (levelOfText).
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lines like logLine's whose level is given, whatever their words say.
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line already made (no format), cut like logLine's; for the busiest lines,
// where joining the parts costs less than a format. Levelled like logLine's.
void logText(std::string message);

// A message this long or longer is cut to one byte less and a line end.
constexpr std::size_t kLogMessageLimit = 1024;

// A line that is written only in verbose mode, at the debug level.
void logVerbose(const char* format, ...) __attribute__((format(printf, 1, 2)));

void setVerbose(bool verbose);
bool isVerbose();

// Test hooks: the roll-over limit (normally options/log-file-max-size), the
// number of rolled-over files kept (normally options/log-files-kept) and
// where console lines go (normally stdout; whether it is the journal's
// stream is looked at here). A negative limit or number: the settings' again.
void setLogSizeLimit(long long bytes);
void setLogFilesKept(int kept);
void setConsoleStream(FILE* stream);
