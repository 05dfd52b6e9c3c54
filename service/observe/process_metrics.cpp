/*
 * Builds the standard process gauges and counters on a metrics registry from the kernel's /proc
 * files. parseProcessStat turns the text of /proc/self/stat into a ProcessStat. Most of the
 * registered callbacks read and parse that file again at every scrape, so their values are
 * current; the start time is computed once, at registration. A file that cannot be read or parsed
 * makes its metric report 0 rather than fail the scrape.
 */
#include "service/observe/process_metrics.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "utility/log/build_version.h"
#include "utility/text/file_name.h"

namespace tolvane::observe {

namespace {

// An unreadable file becomes empty text, which parseProcessStat rejects for lacking a ')'.
std::optional<ProcessStat> readOwnStat() {
    return parseProcessStat(readFileStart("/proc/self/stat", 4096).value_or(""));
}

double clockTicksPerSecond() { return static_cast<double>(::sysconf(_SC_CLK_TCK)); }

// Seconds since the epoch at boot, from the "btime" line of /proc/stat.
double bootTime() {
    const std::string text = readFileStart("/proc/stat", 1 << 16).value_or("");
    const std::size_t at = text.find("\nbtime ");
    // The seven skipped characters are the matched "\nbtime "; a text without that line gives 0.
    return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + 7, nullptr);
}

double openDescriptors() {
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/self/fd", error);
    if (error) return 0;
    const auto count = std::distance(entries, std::filesystem::directory_iterator());
    return static_cast<double>(count - 1);  // the listing's own descriptor
}

}  // namespace

std::optional<ProcessStat> parseProcessStat(std::string_view text) {
    // The last ')' closes the command name, so a name such as "a) b" does not shift the fields.
    const std::size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string_view::npos) return std::nullopt;
    std::vector<std::string> fields;  // from the state, the stat's third field
    std::string rest(text.substr(nameEnd + 1));
    std::size_t at = 0;
    while (at < rest.size()) {
        const std::size_t start = rest.find_first_not_of(" \n", at);
        if (start == std::string::npos) break;
        const std::size_t end = rest.find_first_of(" \n", start);
        fields.push_back(rest.substr(start, end - start));
        at = end == std::string::npos ? rest.size() : end;
    }
    // Field 24 sits at index 21, so fewer than 22 fields cannot be read.
    if (fields.size() < 22) return std::nullopt;
    // Fields are numbered as in the kernel's stat layout, starting at 1 with the pid; the vector
    // starts at field 3, so field 14 is index 11.
    auto number = [&](int field) { return std::strtoull(fields[field - 3].c_str(), nullptr, 10); };
    ProcessStat stat;
    stat.userTicks = number(14);
    stat.systemTicks = number(15);
    stat.startTicks = number(22);
    stat.virtualBytes = number(23);
    stat.residentPages = std::strtoll(fields[24 - 3].c_str(), nullptr, 10);
    return stat;
}

void addProcessMetrics(MetricsRegistry& r) {
    r.gauge("tolvane_build_info", "The running build: 1, with its version as a label.", {{"version", packageVersion()}},
            [] { return 1.0; });
    r.counterFrom("process_cpu_seconds_total", "User and system CPU time spent in seconds.", {}, [] {
        const std::optional<ProcessStat> stat = readOwnStat();
        return stat ? (stat->userTicks + stat->systemTicks) / clockTicksPerSecond() : 0.0;
    });
    r.gauge("process_resident_memory_bytes", "Resident memory size in bytes.", {}, [] {
        const std::optional<ProcessStat> stat = readOwnStat();
        return stat ? static_cast<double>(stat->residentPages) * static_cast<double>(::sysconf(_SC_PAGESIZE)) : 0.0;
    });
    r.gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.", {}, [] {
        const std::optional<ProcessStat> stat = readOwnStat();
        return stat ? static_cast<double>(stat->virtualBytes) : 0.0;
    });
    const std::optional<ProcessStat> atStart = readOwnStat();
    // Start ticks count from boot, so adding the boot time gives epoch seconds: boot at 1000 s,
    // startTicks 250 and 100 ticks per second give 1002.5.
    const double started = atStart ? bootTime() + atStart->startTicks / clockTicksPerSecond() : 0.0;
    r.gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", {},
            [started] { return started; });
    r.gauge("process_open_fds", "Number of open file descriptors.", {}, [] { return openDescriptors(); });
    r.gauge("process_max_fds", "Maximum number of open file descriptors.", {}, [] {
        rlimit limit{};
        return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<double>(limit.rlim_cur) : 0.0;
    });
}

}  // namespace tolvane::observe
