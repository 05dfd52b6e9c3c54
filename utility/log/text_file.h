#pragma once

#include <string>
#include <string_view>

// Who reports a failed write: the helper with its own line, or the caller
// with a line that says more (the caller then logs on false).
enum class WriteFailure { Logged, LeftToCaller };

// Writes `text` to the file opened with `mode` ("wb" replaces it, "ab"
// appends). No temporary file and no sync: for files a reader may see half
// written or that can be made again. True only when the open, all of the
// write and the close succeeded; on false errno tells the first failure and,
// unless left to the caller, "写文本文件数据失败，文件名=<path>" is logged.
bool writeTextFile(const std::string& path, std::string_view text, const char* mode = "wb",
                   WriteFailure failure = WriteFailure::Logged);
