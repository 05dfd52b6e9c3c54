#pragma once
// The run log: one file and the console, one line format, one lock. Every
// thread logs through here so the file is a single chronological stream.
//
// Any thread, under any other lock. The log lock (not recursive) guards the
// file, its roll-over, the size limit and the console stream; it is the
// innermost lock of the process: while it is held nothing is logged and no
// other lock is taken (settings are read before it is). The verbose flag is
// atomic and read without it.

#include <cstdio>
#include <string>

// Opens (appending) the log file and writes the banner. A log already open is
// closed first. Returns 0, or -1 when the file cannot be opened; lines then go
// to the console only.
int openLog(const std::string& path);

// Writes the closing line and closes the file. Later lines reach the console only.
void closeLog();

// One log line, printf-style, cut at 1023 characters. A format that begins
// with "DEBUG：" is written only in verbose mode.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line that is written only in verbose mode.
void logVerbose(const char* format, ...) __attribute__((format(printf, 1, 2)));

void setVerbose(bool verbose);
bool isVerbose();

// Test hooks: the roll-over limit (normally options/log-file-max-size) and
// where console lines go (normally stdout).
void setLogSizeLimit(long long bytes);
void setConsoleStream(FILE* stream);
