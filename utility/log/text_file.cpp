#include "utility/log/text_file.h"

#include <cstdio>

#include "utility/log/run_log.h"
#include "utility/text/file_name.h"

int writeTextFile(const std::string& path, std::string_view text, const char* mode) {
    FILE* file = openFile(path, mode ? mode : "wb");
    if (!file) {
        logLine("写文本文件数据失败，文件名=%s\n", path.c_str());
        return -1;
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return 0;
}
