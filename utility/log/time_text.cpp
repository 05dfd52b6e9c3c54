/*
 * Turns a moment into local-time text. The one-argument form reads the clock and hands the reading
 * to the other, which converts the seconds with localtime_r and may append the microseconds.
 */
#include "utility/log/time_text.h"

#include <cstdio>
#include <ctime>

std::string timeText(const char* format, bool withMicros) {
    timeval now;
    ::gettimeofday(&now, nullptr);
    return timeText(format, withMicros, now);
}

std::string timeText(const char* format, bool withMicros, const timeval& when) {
    std::tm local;
    time_t seconds = when.tv_sec;
    ::localtime_r(&seconds, &local);
    char buffer[128];
    // strftime returns 0 when the text would not fit, so an overlong result comes back empty
    // rather than cut.
    std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    std::string text(buffer, length);
    if (withMicros) {
        char micros[16];
        // tv_usec stays below one million, so this always adds seven characters: 42 µs gives
        // ".000042".
        std::snprintf(micros, sizeof micros, ".%06d", static_cast<int>(when.tv_usec));
        text += micros;
    }
    return text;
}
