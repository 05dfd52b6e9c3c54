// How long a durable write takes on a folder's disk while something else
// runs: every 50 ms it overwrites 4 KiB of FILE and times the fdatasync that
// follows, until SIGTERM or SIGINT, then prints one line
//   sync_probe count=N p50_ms=... p99_ms=... max_ms=...
// ("na" for no sample). FILE is filled to 1 MiB (and synced) when it is
// shorter and written round, so a sync never changes its size.
//   sync_probe FILE [interval-ms]

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr off_t kFileBytes = 1024 * 1024;
constexpr std::size_t kWriteBytes = 4096;

volatile std::sig_atomic_t stopping = 0;
void stop(int) { stopping = 1; }

class File {
public:
    explicit File(const char* path) : fd_(::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool fill(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    if (status.st_size >= kFileBytes) return true;
    static const char zeros[64 * 1024] = {};
    for (off_t at = 0; at < kFileBytes; at += static_cast<off_t>(sizeof zeros))
        if (::pwrite(fd, zeros, sizeof zeros, at) != static_cast<ssize_t>(sizeof zeros)) return false;
    return ::fsync(fd) == 0;
}

double milliseconds(const timespec& from, const timespec& to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) * 1e3 + static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e6;
}

// The same rank the load simulator reports.
double percentile(const std::vector<double>& sorted, double p) {
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sync_probe FILE [interval-ms]\n");
        return 2;
    }
    const long intervalMs = argc > 2 ? std::max(1L, std::atol(argv[2])) : 50;
    struct sigaction action {};
    action.sa_handler = stop;  // no SA_RESTART: the sleep ends at once
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    const File file(argv[1]);
    if (file.fd() < 0 || !fill(file.fd())) {
        std::perror(argv[1]);
        return 1;
    }
    const char block[kWriteBytes] = {};
    std::vector<double> samples;
    off_t at = 0;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stopping) {
        if (::pwrite(file.fd(), block, sizeof block, at) != static_cast<ssize_t>(sizeof block)) {
            std::perror(argv[1]);
            return 1;
        }
        at = (at + static_cast<off_t>(sizeof block)) % kFileBytes;
        timespec before{}, after{};
        ::clock_gettime(CLOCK_MONOTONIC, &before);
        if (::fdatasync(file.fd()) != 0) {
            std::perror(argv[1]);
            return 1;
        }
        ::clock_gettime(CLOCK_MONOTONIC, &after);
        samples.push_back(milliseconds(before, after));
        // The next tick after now: a sync slower than the interval skips
        // ticks rather than bunching samples behind it.
        do {
            next.tv_nsec += intervalMs * 1000000L;
            next.tv_sec += next.tv_nsec / 1000000000L;
            next.tv_nsec %= 1000000000L;
        } while (milliseconds(after, next) <= 0);
        while (!stopping && ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        std::printf("sync_probe count=0 p50_ms=na p99_ms=na max_ms=na\n");
    else
        std::printf("sync_probe count=%zu p50_ms=%.3f p99_ms=%.3f max_ms=%.3f\n", samples.size(),
                    percentile(samples, 0.5), percentile(samples, 0.99), samples.back());
    return 0;
}
