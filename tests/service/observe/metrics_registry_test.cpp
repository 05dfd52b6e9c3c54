// The exposition text and the pieces that feed it: histogram buckets, label
// escaping, families of one name, counters kept elsewhere.

#include <cmath>
#include <gtest/gtest.h>

#include "service/observe/metrics_registry.h"

using namespace tolvane::observe;

namespace {

// Each case renders whole families and compares the exact text: HELP, then TYPE, then the samples.
// Label values escape quote, backslash and line end. Help escapes only backslash and line end.
// Whole numbers print in full, other values in their shortest exact form, and infinity as +Inf.
TEST(MetricsText, RendersFamiliesWithEscapedLabelsAndHelp) {
    struct Case {
        const char* what;
        std::vector<MetricFamily> families;
        const char* text;
    };
    const Case cases[] = {
        {"counter with labels",
         {{"a_total", "counter", "Things.", {{"a_total", {{"k", "v"}, {"x", "y"}}, 3}}}},
         "# HELP a_total Things.\n# TYPE a_total counter\na_total{k=\"v\",x=\"y\"} 3\n"},
        {"quote, backslash and line end in a label; backslash and line end in help",
         {{"g", "gauge", "a\\b\nc", {{"g", {{"k", "q\"\\\n"}}, 0.5}}}},
         "# HELP g a\\\\b\\nc\n# TYPE g gauge\ng{k=\"q\\\"\\\\\\n\"} 0.5\n"},
        {"whole numbers in full, fractions in their shortest form, +Inf",
         {{"g", "gauge", "h",
           {{"g", {}, 0.005}, {"g", {{"le", "x"}}, HUGE_VAL}, {"g", {}, 30000}, {"g", {}, 1e20}, {"g", {}, 0.1 + 0.2}}}},
         "# HELP g h\n# TYPE g gauge\ng 0.005\ng{le=\"x\"} +Inf\ng 30000\ng 1e+20\ng 0.30000000000000004\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(renderMetricsText(c.families), c.text) << c.what;
}

TEST(MetricsHistogram, PutsEachValueInTheFirstBucketThatHoldsIt) {
    struct Case {
        double value;
        std::vector<std::uint64_t> cumulative;  // le 0.1, le 1, +Inf
    };
    const Case cases[] = {
        {0, {1, 1, 1}}, {0.1, {1, 1, 1}}, {0.2, {0, 1, 1}}, {1, {0, 1, 1}}, {7, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        // A fresh histogram for each case, so every snapshot holds one value.
        Histogram histogram({0.1, 1});
        histogram.observe(c.value);
        EXPECT_EQ(histogram.snapshot().cumulative, c.cumulative) << c.value;
    }
}

// Two counters registered under t_total with different labels render under one HELP and TYPE, in
// the order they were registered, even with a histogram registered between them.
TEST(MetricsRegistry, GroupsOneNameIntoOneFamilyAndRendersHistogramSamples) {
    MetricsRegistry registry;
    Counter& in = registry.counter("t_total", "T.", {{"d", "in"}});
    Histogram& latency = registry.histogram("lat_seconds", "L.", {0.01, 0.1});
    Counter& out = registry.counter("t_total", "T.", {{"d", "out"}});
    double kept = 4;
    // counterFrom reads through the callback at render time. kept changes to 5 after registering,
    // and 5 is what renders.
    registry.counterFrom("kept_total", "K.", {}, [&kept] { return kept; });
    in.add();
    out.add(2);
    latency.observe(0.05);
    latency.observe(0.05);
    // Both 0.05 values fall in the 0.1 bucket and none in the 0.01 bucket. The sum is 0.05 + 0.05
    // + 3 = 3.1 and the count is 3.
    latency.observe(3);
    kept = 5;
    EXPECT_EQ(registry.render(),
              "# HELP t_total T.\n# TYPE t_total counter\n"
              "t_total{d=\"in\"} 1\nt_total{d=\"out\"} 2\n"
              "# HELP lat_seconds L.\n# TYPE lat_seconds histogram\n"
              "lat_seconds_bucket{le=\"0.01\"} 0\nlat_seconds_bucket{le=\"0.1\"} 2\n"
              "lat_seconds_bucket{le=\"+Inf\"} 3\nlat_seconds_sum 3.1\nlat_seconds_count 3\n"
              "# HELP kept_total K.\n# TYPE kept_total counter\nkept_total 5\n");
}

}  // namespace
