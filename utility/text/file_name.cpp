#include "utility/text/file_name.h"

#include <cerrno>
#include <sys/stat.h>

#include "utility/text/charset.h"

std::string fsName(std::string_view gbkPath) {
    if (!hasNonAscii(gbkPath)) return std::string(gbkPath);
    auto utf8 = convertCharset(gbkPath, "GBK", "UTF-8", InvalidInput::Fail);
    return utf8 ? *utf8 : std::string(gbkPath);
}

FILE* openFile(std::string_view gbkPath, const char* mode) {
    return std::fopen(fsName(gbkPath).c_str(), mode);
}

bool fileExists(std::string_view gbkPath) {
    struct stat info;
    return ::stat(fsName(gbkPath).c_str(), &info) == 0;
}

bool makeDirectory(std::string_view gbkPath) {
    return ::mkdir(fsName(gbkPath).c_str(), 0777) == 0 || errno == EEXIST;
}

long long fileSize(std::string_view gbkPath) {
    struct stat info;
    if (::stat(fsName(gbkPath).c_str(), &info) != 0) return -1;
    return static_cast<long long>(info.st_size);
}

bool removeFile(std::string_view gbkPath) { return std::remove(fsName(gbkPath).c_str()) == 0; }

bool renameFile(std::string_view fromGbk, std::string_view toGbk) {
    return std::rename(fsName(fromGbk).c_str(), fsName(toGbk).c_str()) == 0;
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name[0] == '.') return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

std::string readWholeFile(std::string_view gbkPath) {
    FILE* file = openFile(gbkPath, "rb");
    if (!file) return std::string();
    std::string bytes;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}
