/*
 * Bounds the per-device last-seen series: the newest devices each keep their own series, and the
 * rest fold into one.
 */
#include "service/observe/device_series.h"

#include <algorithm>

#include "utility/text/charset.h"

namespace tolvane::observe {

MetricsRegistry::Series lastSeenSeries(std::vector<SeenDevice> devices, std::size_t cap) {
    std::sort(devices.begin(), devices.end(), [](const SeenDevice& a, const SeenDevice& b) {
        return a.lastSeen != b.lastSeen ? a.lastSeen > b.lastSeen : a.device < b.device;
    });
    MetricsRegistry::Series series;
    for (std::size_t i = 0; i < devices.size() && i < cap; ++i)
        series.push_back({{{"device", gbkToUtf8(devices[i].device)}}, static_cast<double>(devices[i].lastSeen)});
    // The sort is newest first, so devices[cap] is the newest folded device. With cap 2 and times
    // 9, 7, 5, 3, the series are 9, 7 and _other at 5.
    if (devices.size() > cap) series.push_back({{{"device", "_other"}}, static_cast<double>(devices[cap].lastSeen)});
    return series;
}

}  // namespace tolvane::observe
