#include "service/observe/device_series.h"

#include <gtest/gtest.h>

using namespace tolvane::observe;

namespace {

std::string seriesText(const MetricsRegistry::Series& series) {
    std::string text;
    for (const auto& [labels, value] : series)
        text += labels.at(0).second + "=" + std::to_string(static_cast<long long>(value)) + " ";
    return text;
}

// A registry of thousands of sources must not become thousands of series:
// the newest keep their own, the rest share one with the newest time among them.
TEST(DeviceSeries, TheNewestKeepTheirOwnSeriesTheRestAreFolded) {
    const std::vector<SeenDevice> devices = {{"A", 100}, {"B", 300}, {"C", 200}, {"D", 50}};
    const struct {
        std::size_t cap;
        const char* expected;
    } cases[] = {
        {10, "B=300 C=200 A=100 D=50 "},
        {4, "B=300 C=200 A=100 D=50 "},
        {2, "B=300 C=200 _other=100 "},
        {0, "_other=300 "},
    };
    for (const auto& c : cases) EXPECT_EQ(seriesText(lastSeenSeries(devices, c.cap)), c.expected) << c.cap;
    EXPECT_TRUE(lastSeenSeries({}, 5).empty());
}

TEST(DeviceSeries, DeviceIdsBecomeUtf8Labels) {
    const auto series = lastSeenSeries({{"\xB6\xAB\xC3\xC5", 1}}, 5);  // 东门 in GBK
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].first.at(0).second, "\xE4\xB8\x9C\xE9\x97\xA8");
}

}  // namespace
