#pragma once
// The service's metrics in the Prometheus text format: counters and a
// histogram the hot paths bump with atomics, and gauges read when scraped.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::observe {

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

// Any thread; only grows.
class Counter {
public:
    void add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> value_{0};
};

// Any thread observes; a scrape reads the buckets one by one, so one taken
// during observations may miss the newest, but its count is always the sum
// of its buckets.
class Histogram {
public:
    // Upper bounds, ascending; +Inf is added.
    explicit Histogram(std::vector<double> upperBounds);
    void observe(double value);

    struct Snapshot {
        std::vector<double> bounds;            // without +Inf
        std::vector<std::uint64_t> cumulative;  // one more than bounds: the last is +Inf (the count)
        double sum = 0;
    };
    Snapshot snapshot() const;

private:
    const std::vector<double> bounds_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> buckets_;  // bounds_.size() + 1
    std::atomic<std::uint64_t> sumNanos_{0};
};

// Counter names end in _total (the family's name too, as the text format
// wants); a histogram's samples add _bucket, _sum and _count.
struct MetricSample {
    std::string name;
    MetricLabels labels;
    double value = 0;
};

struct MetricFamily {
    std::string name;
    std::string type;  // counter, gauge, histogram
    std::string help;
    std::vector<MetricSample> samples;
};

// The exposition text (version 0.0.4) of the families, in their order.
std::string renderMetricsText(const std::vector<MetricFamily>& families);

// Threads: main registers everything before the server and the hot paths
// start (counter, histogram, gauge, counterFrom) and nothing afterwards; the
// metrics server's thread collects; any thread bumps the counters and
// histograms it was handed. No lock: the registrations are fixed by then,
// and the values are atomics or the gauges' own functions, which must be
// safe on the server's thread. The registry owns its counters and
// histograms; the references it hands out live as long as it does.
class MetricsRegistry {
public:
    Counter& counter(const std::string& name, const std::string& help, MetricLabels labels = {});
    Histogram& histogram(const std::string& name, const std::string& help, std::vector<double> upperBounds);
    void gauge(const std::string& name, const std::string& help, MetricLabels labels, std::function<double()> read);
    // A count kept elsewhere (it only grows), read when scraped.
    void counterFrom(const std::string& name, const std::string& help, MetricLabels labels,
                     std::function<double()> read);
    // A gauge whose series are known only when scraped (one per device, say);
    // the function bounds their number.
    using Series = std::vector<std::pair<MetricLabels, double>>;
    void gaugeSeries(const std::string& name, const std::string& help, std::function<Series()> read);

    // Samples of a name registered several times (with other labels) form one family.
    std::vector<MetricFamily> collect() const;
    std::string render() const { return renderMetricsText(collect()); }

private:
    struct Entry {
        std::string name, type, help;
        MetricLabels labels;
        const Counter* counter = nullptr;
        const Histogram* histogram = nullptr;
        std::function<double()> read;
        std::function<Series()> readSeries;
    };
    std::deque<Counter> counters_;
    std::deque<Histogram> histograms_;
    std::vector<Entry> entries_;
};

}  // namespace tolvane::observe
