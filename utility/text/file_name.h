#pragma once
// File-system names. Paths are GBK text inside the program and UTF-8 on disk;
// every file operation goes through fsName.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// The on-disk (UTF-8) form of an internal GBK path. Bytes that are not valid
// GBK are passed through unchanged.
std::string fsName(std::string_view gbkPath);

// fopen on an internal path.
FILE* openFile(std::string_view gbkPath, const char* mode);

bool fileExists(std::string_view gbkPath);

// Creates one directory; an existing one counts as success.
bool makeDirectory(std::string_view gbkPath);

// Size in bytes, or -1 when the file cannot be examined.
long long fileSize(std::string_view gbkPath);

bool removeFile(std::string_view gbkPath);
bool renameFile(std::string_view fromGbk, std::string_view toGbk);

// True when `name` can be used as one file name inside a folder: not empty,
// no "/" or "\", not "..", not starting with ".", no control characters.
// Text from controllers and cards must pass this before it names a file.
bool isPlainFileName(std::string_view name);

// Replaces the file with `bytes` in one step: a sibling temporary file is
// written, synced and renamed over it (keeping its permissions), so a crash
// leaves the old or the new content, never a part. False when it failed; the
// old file is then untouched.
bool replaceFileWhole(std::string_view gbkPath, std::string_view bytes);

// The same without the sync: readers see the old or the new whole file, but
// a crash may lose it (for files that can be made again).
bool writeFileWhole(std::string_view gbkPath, std::string_view bytes);

// Copies a file the same way, without the sync: readers of `to` see the old
// or the new whole file, never a half-written one (for files that can be
// made again, such as photos). False when `from` cannot be read or `to`
// written.
bool copyFileWhole(std::string_view fromGbk, std::string_view toGbk);

// All of `bytes` to the descriptor, writing on after short writes and
// interruptions; false when a write failed.
bool writeAll(int fd, std::string_view bytes);

// The whole file; empty when it is missing or cannot be read.
std::string readWholeFile(std::string_view gbkPath);

// At most `limit` bytes from the start of the file, however large it is (or
// has grown since it was looked at); nothing when it cannot be opened or read.
std::optional<std::string> readFileStart(std::string_view gbkPath, std::size_t limit);
