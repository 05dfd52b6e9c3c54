#pragma once

#include <string>

// Writes GBK text to standard output as UTF-8, flushed at once.
void printConsole(const std::string& gbk);
