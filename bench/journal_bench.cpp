// Appends N records to a record journal from 1, 4 and 16 threads at once and
// prints appends per second, fdatasync calls per append (the share of a sync
// each acknowledged record costs) and how long the syncs took: the floor of
// an acknowledgement's latency on that disk.
//   journal_bench [appends per run] [folder on the disk to measure]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/store/record_journal.h"
#include "service/store/record_spool.h"

using namespace tolvane::store;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Syncs come from the journal's appenders, one at a time.
class CountingDisk : public JournalDisk {
public:
    int fdatasync(int fd) override {
        const auto start = Clock::now();
        const int result = JournalDisk::fdatasync(fd);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::lock_guard<std::mutex> guard(lock_);
        syncMs_.push_back(ms);
        return result;
    }
    long syncs() {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<long>(syncMs_.size());
    }
    // The sync time below which `share` of the syncs ended, in ms.
    double syncMs(double share) {
        std::lock_guard<std::mutex> guard(lock_);
        if (syncMs_.empty()) return 0;
        std::vector<double> sorted = syncMs_;
        const std::size_t at = std::min(sorted.size() - 1, static_cast<std::size_t>(share * sorted.size()));
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(at), sorted.end());
        return sorted[at];
    }

private:
    std::mutex lock_;
    std::vector<double> syncMs_;
};

std::string benchPayload(int i) {
    SwipeRecord r = SwipeRecord::blank();
    r.report.logTime = r.recvTimeText;
    r.name = "张三" + std::to_string(i % 100);
    r.cardNo = std::to_string(10000000 + i);
    r.info = "东门-192.168.1.20:50001";
    r.resultText = "通过;";
    r.openKind = "1";
    return serializeRecord(r);
}

void run(int threads, int appends, const fs::path& base) {
    const fs::path folder = base / ("journal-" + std::to_string(threads));
    fs::remove_all(folder);
    auto disk = std::make_shared<CountingDisk>();
    RecordJournal journal(folder.string(), RecordJournal::kDefaultSegmentBytes, disk);
    const int each = appends / threads;
    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                if (!journal.append(benchPayload(t * each + i))) ++failed;
        });
    for (std::thread& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int total = each * threads;
    std::printf("threads %2d: %8.0f appends/s, %.3f syncs per append, sync p50 %.3f p99 %.3f max %.3f ms, "
                "%d failed, %.1f MiB on disk\n",
                threads, total / seconds, static_cast<double>(disk->syncs()) / total, disk->syncMs(0.5),
                disk->syncMs(0.99), disk->syncMs(1.0), failed.load(), journal.bytesOnDisk() / (1024.0 * 1024.0));
    fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const int appends = argc > 1 ? std::atoi(argv[1]) : 4000;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    std::printf("appends per run: %d, folder: %s\n", appends, base.c_str());
    for (int threads : {1, 4, 16}) run(threads, appends, base);
    return 0;
}
