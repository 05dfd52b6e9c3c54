/*
 * Finds the day folders that have aged past the keep period and removes them. Each name must be a
 * real calendar date; it is turned into a day count and compared with today's day count in local
 * time.
 */
#include "service/maintenance/presence_folders.h"

#include <filesystem>
#include <optional>

#include "utility/log/run_log.h"
#include "utility/text/file_name.h"

namespace tolvane::maintenance {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "manIn-";

// Days since 1970-01-01 of a proleptic Gregorian date.
long daysFromCivil(int y, int m, int d) {
    // Counting years from March puts the leap day last, so earlier month offsets don't depend on
    // the year; 1970-01-01 works out to 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yearOfEra = y - era * 400;
    const long dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::optional<long> dayOfName(std::string_view name) {
    // Only the exact prefix plus eight digits qualifies, so a name with a suffix or a short date
    // is never removed.
    if (name.size() != kPrefix.size() + 8 || name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    int digits[8];
    for (int i = 0; i < 8; ++i) {
        const char c = name[kPrefix.size() + i];
        if (c < '0' || c > '9') return std::nullopt;
        digits[i] = c - '0';
    }
    const int y = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int m = digits[4] * 10 + digits[5];
    const int d = digits[6] * 10 + digits[7];
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return std::nullopt;
    // February gets 29 days only in leap years, so a non-date such as the 30th of February is
    // never taken as a day.
    if (d > kMonthDays[m - 1] + (m == 2 && isLeap(y) ? 1 : 0)) return std::nullopt;
    return daysFromCivil(y, m, d);
}

}  // namespace

bool presenceFolderDue(std::string_view name, const CivilDate& today, int keepDays) {
    if (keepDays <= 0) return false;
    const std::optional<long> day = dayOfName(name);
    // The test is strictly greater: with keepDays 7, a folder 8 days old goes and one 7 days old
    // stays.
    return day && daysFromCivil(today.year, today.month, today.day) - *day > keepDays;
}

void removeOldPresenceFolders(const std::string& statFolder, int keepDays, std::time_t now) {
    if (keepDays <= 0) return;
    std::tm local{};
    localtime_r(&now, &local);
    const CivilDate today{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    std::error_code error;
    // An error opening or advancing the iterator ends the sweep; the remaining folders wait for
    // the next run.
    for (fs::directory_iterator it(fsName(statFolder), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // A plain file, or an entry whose type can't be read, is left alone.
        if (!it->is_directory(typeError) || !presenceFolderDue(name, today, keepDays)) continue;
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError)
            logLine("删除过期的在场目录失败：%s/%s，%s\n", statFolder.c_str(), name.c_str(), removeError.message().c_str());
        else
            logLine("删除过期的在场目录：%s/%s\n", statFolder.c_str(), name.c_str());
    }
}

}  // namespace tolvane::maintenance
