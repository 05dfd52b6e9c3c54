#include "service/observe/iso_local_time.h"

#include <cstdio>
#include <ctime>

namespace tolvane::observe {

std::string isoLocalTime(std::string_view localTime) {
    const std::string text(localTime);
    std::tm fields{};
    int year = 0, month = 0, used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &fields.tm_mday, &fields.tm_hour,
                    &fields.tm_min, &fields.tm_sec, &used) != 6 ||
        static_cast<std::size_t>(used) != text.size())
        return text;
    // mktime would carry a 13th month or a 25th hour into another date.
    if (year < 1900 || month < 1 || month > 12 || fields.tm_mday < 1 || fields.tm_mday > 31 || fields.tm_hour > 23 ||
        fields.tm_min > 59 || fields.tm_sec > 59)
        return text;
    const int day = fields.tm_mday;
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_isdst = -1;
    const std::time_t when = std::mktime(&fields);
    std::tm local{};
    if (when == static_cast<std::time_t>(-1) || !::localtime_r(&when, &local)) return text;
    // 30 February became a day of March. (A clock hour skipped by a change to
    // summer time moves on within its day and is shown as the zone has it.)
    if (local.tm_year + 1900 != year || local.tm_mon + 1 != month || local.tm_mday != day) return text;
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long shown = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char iso[64];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  offsetMinutes < 0 ? '-' : '+', shown / 60, shown % 60);
    return iso;
}

}  // namespace tolvane::observe
