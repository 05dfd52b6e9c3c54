#pragma once
// The per-device series of the metrics, bounded: a registry may hold
// thousands of sources, a scrape should not.

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "service/observe/metrics_registry.h"

namespace tolvane::observe {

struct SeenDevice {
    std::string device;  // GBK, as the registry holds it
    std::time_t lastSeen = 0;
};

// tolvane_device_last_seen_timestamp_seconds: the `cap` devices seen last
// each get a series (device="<id>", UTF-8); the rest are folded into one
// series device="_other" carrying the newest time among them.
MetricsRegistry::Series lastSeenSeries(std::vector<SeenDevice> devices, std::size_t cap);

}  // namespace tolvane::observe
