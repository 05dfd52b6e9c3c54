/*
 * Converts GBK text to UTF-8 and writes it to standard output, flushing at once.
 */
#include "utility/log/console_output.h"

#include <cstdio>

#include "utility/text/charset.h"

void printConsole(const std::string& gbk) {
    const std::string utf8 = gbkToUtf8(gbk);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}
