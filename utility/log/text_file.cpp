#include "utility/log/text_file.h"

#include <cerrno>
#include <cstdio>

#include "utility/log/run_log.h"
#include "utility/text/file_name.h"

namespace {

// errno of the first step that failed, or 0.
int writeAndClose(const std::string& path, std::string_view text, const char* mode) {
    FILE* file = openFile(path, mode ? mode : "wb");
    if (!file) return errno ? errno : EIO;
    int failed = 0;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) failed = errno ? errno : EIO;
    // The close flushes the buffer: a full disk often shows only here.
    errno = 0;
    if (std::fclose(file) != 0 && failed == 0) failed = errno ? errno : EIO;
    return failed;
}

}  // namespace

bool writeTextFile(const std::string& path, std::string_view text, const char* mode, WriteFailure failure) {
    errno = 0;
    const int failed = writeAndClose(path, text, mode);
    if (failed == 0) return true;
    if (failure == WriteFailure::Logged) logLine("写文本文件数据失败，文件名=%s\n", path.c_str());
    errno = failed;
    return false;
}
