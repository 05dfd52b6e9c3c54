#pragma once

#include <string>
#include <sys/time.h>

// Local time through strftime (at most 127 characters); with `withMicros`
// ".%06d" microseconds follow.
std::string timeText(const char* format, bool withMicros);
std::string timeText(const char* format, bool withMicros, const timeval& when);
