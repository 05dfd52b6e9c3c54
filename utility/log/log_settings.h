#pragma once
// The run log's settings, read once before main so that later edits of the
// file do not change them.

// options/log-file-max-size (MiB, at least 1) in bytes: the run log rolls
// over once it is past this size.
long long logSizeLimitBytes();

// options/log-files-kept: how many rolled-over run logs stay beside the
// current one; older ones are deleted. 0: a full log is deleted at once.
int logFilesKept();
