#pragma once
// The standard process metrics every Prometheus client exports
// (process_cpu_seconds_total, process_resident_memory_bytes, ...) and the
// build's version, read from /proc when scraped.

#include <optional>
#include <string_view>

#include "service/observe/metrics_registry.h"

namespace tolvane::observe {

// The fields of /proc/<pid>/stat the metrics use, in clock ticks and pages
// as the kernel gives them.
struct ProcessStat {
    unsigned long long userTicks = 0;
    unsigned long long systemTicks = 0;
    unsigned long long startTicks = 0;  // after boot
    unsigned long long virtualBytes = 0;
    long long residentPages = 0;
};

// Reads the text of /proc/<pid>/stat; the command name may hold spaces and
// parentheses, so the fields are counted from its last ')'.
std::optional<ProcessStat> parseProcessStat(std::string_view text);

// Registers the process metrics and tolvane_build_info on `registry`.
void addProcessMetrics(MetricsRegistry& registry);

}  // namespace tolvane::observe
