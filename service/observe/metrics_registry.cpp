/*
 * Keeps metrics as registry entries and renders them in the Prometheus text exposition format.
 * Counters and histograms are owned by the registry and updated through the reference returned at
 * registration. Gauges and callback counters carry a function that is read at collection time.
 * collect walks the entries in registration order, merges entries of one name and expands
 * histograms into bucket, sum and count samples.
 */
#include "service/observe/metrics_registry.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tolvane::observe {

namespace {

// Backslash and newline are always escaped; double quotes are escaped only when quotes is set,
// which label values need and HELP text does not.
std::string escaped(const std::string& text, bool quotes) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '"' && quotes) out += "\\\"";
        else out += c;
    }
    return out;
}

std::string number(double value) {
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    if (std::isnan(value)) return "NaN";
    char text[32];
    // Counts as whole numbers (not 3e+04), others in the shortest form that
    // reads back the same, so 0.005 stays 0.005.
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    // Tries 1 to 17 significant digits and stops at the first that parses back to the same double;
    // 17 digits always do.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

std::string labelText(const MetricLabels& labels) {
    if (labels.empty()) return std::string();
    std::string out = "{";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i) out += ",";
        out += labels[i].first + "=\"" + escaped(labels[i].second, true) + "\"";
    }
    return out + "}";
}

}  // namespace

Histogram::Histogram(std::vector<double> upperBounds)
    : bounds_(std::move(upperBounds)), buckets_(std::make_unique<std::atomic<std::uint64_t>[]>(bounds_.size() + 1)) {
    for (std::size_t i = 0; i <= bounds_.size(); ++i) buckets_[i].store(0);
}

void Histogram::observe(double value) {
    std::size_t i = 0;
    while (i < bounds_.size() && value > bounds_[i]) ++i;
    buckets_[i].fetch_add(1, std::memory_order_relaxed);
    // The sum is kept as whole nanoseconds in an integer atomic, so no lock is needed; values of
    // zero or below add nothing to it.
    if (value > 0) sumNanos_.fetch_add(static_cast<std::uint64_t>(value * 1e9), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::snapshot() const {
    Snapshot s;
    s.bounds = bounds_;
    std::uint64_t total = 0;
    // Buckets hold per-range counts, and these running totals make the le buckets cumulative, so
    // the last total is the count of all observations.
    for (std::size_t i = 0; i <= bounds_.size(); ++i) {
        total += buckets_[i].load(std::memory_order_relaxed);
        s.cumulative.push_back(total);
    }
    s.sum = static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) / 1e9;
    return s;
}

std::string renderMetricsText(const std::vector<MetricFamily>& families) {
    std::string out;
    for (const MetricFamily& family : families) {
        out += "# HELP " + family.name + " " + escaped(family.help, false) + "\n";
        out += "# TYPE " + family.name + " " + family.type + "\n";
        for (const MetricSample& sample : family.samples)
            out += sample.name + labelText(sample.labels) + " " + number(sample.value) + "\n";
    }
    return out;
}

Counter& MetricsRegistry::counter(const std::string& name, const std::string& help, MetricLabels labels) {
    Counter& counter = counters_.emplace_back();
    entries_.push_back({name, "counter", help, std::move(labels), &counter, nullptr, {}, {}});
    return counter;
}

Histogram& MetricsRegistry::histogram(const std::string& name, const std::string& help,
                                      std::vector<double> upperBounds) {
    Histogram& histogram = histograms_.emplace_back(std::move(upperBounds));
    entries_.push_back({name, "histogram", help, {}, nullptr, &histogram, {}, {}});
    return histogram;
}

void MetricsRegistry::gauge(const std::string& name, const std::string& help, MetricLabels labels,
                            std::function<double()> read) {
    entries_.push_back({name, "gauge", help, std::move(labels), nullptr, nullptr, std::move(read), {}});
}

void MetricsRegistry::counterFrom(const std::string& name, const std::string& help, MetricLabels labels,
                                  std::function<double()> read) {
    entries_.push_back({name, "counter", help, std::move(labels), nullptr, nullptr, std::move(read), {}});
}

void MetricsRegistry::gaugeSeries(const std::string& name, const std::string& help, std::function<Series()> read) {
    entries_.push_back({name, "gauge", help, {}, nullptr, nullptr, {}, std::move(read)});
}

std::vector<MetricFamily> MetricsRegistry::collect() const {
    std::vector<MetricFamily> families;
    for (const Entry& entry : entries_) {
        MetricFamily* family = nullptr;
        for (MetricFamily& known : families)
            if (known.name == entry.name) family = &known;
        if (!family) {
            families.push_back({entry.name, entry.type, entry.help, {}});
            family = &families.back();
        }
        if (entry.readSeries) {
            for (auto& [labels, value] : entry.readSeries()) family->samples.push_back({entry.name, labels, value});
        } else if (entry.histogram) {
            const Histogram::Snapshot s = entry.histogram->snapshot();
            for (std::size_t i = 0; i < s.cumulative.size(); ++i) {
                // The overflow bucket gets HUGE_VAL as its bound, which number renders as +Inf.
                const double bound = i < s.bounds.size() ? s.bounds[i] : HUGE_VAL;
                family->samples.push_back({entry.name + "_bucket", {{"le", number(bound)}},
                                           static_cast<double>(s.cumulative[i])});
            }
            family->samples.push_back({entry.name + "_sum", {}, s.sum});
            family->samples.push_back({entry.name + "_count", {}, static_cast<double>(s.cumulative.back())});
        } else {
            // An owned counter is read directly; otherwise the entry carries a read function, as
            // gauges and counterFrom entries do.
            const double value = entry.counter ? static_cast<double>(entry.counter->value()) : entry.read();
            family->samples.push_back({entry.name, entry.labels, value});
        }
    }
    return families;
}

}  // namespace tolvane::observe
