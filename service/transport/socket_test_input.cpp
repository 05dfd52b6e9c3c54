/*
 * Reads the test input file and turns its hexadecimal pairs into bytes. present is checked before
 * each use, so the file takes effect or stops taking effect while the service runs.
 */
#include "service/transport/socket_test_input.h"

#include <cctype>
#include <fstream>
#include <sys/stat.h>

#include "utility/log/run_log.h"

namespace tolvane::transport {

namespace {

// The value 0 to 15 of a hexadecimal digit in either case, or -1 for any other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool present() {
    struct stat info;
    return ::stat(kSocketTestInputFile, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string parseHexPairs(const std::string& text, std::size_t capacity) {
    std::string bytes;
    // Steps three characters per byte, and the character between pairs is not checked: "C8 04"
    // gives the bytes 0xC8 and 0x04. The i + 1 bound makes sure both characters of a pair exist.
    for (std::size_t i = 0; i + 1 < text.size() && bytes.size() < capacity; i += 3) {
        const int high = hexValue(text[i]), low = hexValue(text[i + 1]);
        // Stops at the first pair that is not hexadecimal, so "C8 zz 04" gives one byte.
        if (high < 0 || low < 0) break;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::optional<std::string> socketTestInput(std::size_t capacity) {
    if (!present()) return std::nullopt;
    std::ifstream file(kSocketTestInputFile, std::ios::binary);
    if (!file) return std::nullopt;
    // Three characters a byte: nothing past the buffer's worth is read.
    std::string text(capacity * 3, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount gives the real length of a short read: a 12-character file leaves 12 characters, or
    // four bytes.
    text.resize(static_cast<std::size_t>(file.gcount()));
    std::string bytes = parseHexPairs(text, capacity);
    logLine("警告：TCP连接收到的数据被测试输入%s替换(%zu字节)\n", kSocketTestInputFile, bytes.size());
    return bytes;
}

void warnOfSocketTestInput() {
    if (present())
        logLine("警告：测试输入文件%s存在，TCP连接收到的数据都将被它的内容替换\n", kSocketTestInputFile);
}

}  // namespace tolvane::transport
