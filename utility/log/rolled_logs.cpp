#include "utility/log/rolled_logs.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <cstring>
#include <memory>

#include "utility/text/file_name.h"

namespace {

constexpr std::size_t kStampLength = sizeof "20261213183000" - 1;

struct SplitPath {
    std::string folder;  // with its trailing '/', or empty
    std::string name;
};

SplitPath splitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Where a copy stands in time: its stamp, then its number within the second
// (1 for the first, which has none).
struct CopyOrder {
    std::string stamp;
    unsigned long number;
    std::string path;
    bool operator<(const CopyOrder& other) const {
        return stamp != other.stamp ? stamp < other.stamp : number < other.number;
    }
};

// "<stamp>-<name>" or "<stamp>-<n>-<name>", as the names on disk are.
bool parseCopyName(const std::string& onDisk, const std::string& logNameOnDisk, CopyOrder& order) {
    const std::string tail = "-" + logNameOnDisk;
    if (onDisk.size() < kStampLength + tail.size() ||
        onDisk.compare(onDisk.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string stamp = onDisk.substr(0, kStampLength);
    const std::string middle = onDisk.substr(kStampLength, onDisk.size() - tail.size() - kStampLength);
    if (!allDigits(stamp)) return false;
    if (middle.empty()) {
        order.number = 1;
    } else if (middle.size() > 1 && middle.size() <= 10 && middle[0] == '-' && allDigits(middle.substr(1))) {
        order.number = std::stoul(middle.substr(1));
    } else {
        return false;
    }
    order.stamp = stamp;
    return true;
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// The copies of `split`'s log in its folder, oldest first.
std::vector<CopyOrder> copiesOf(const SplitPath& split) {
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(split.folder.empty() ? "." : fsName(split.folder).c_str()));
    if (!directory) return {};
    const std::string logNameOnDisk = fsName(split.name);
    std::vector<CopyOrder> copies;
    while (const dirent* entry = ::readdir(directory.get())) {
        CopyOrder order;
        if (parseCopyName(entry->d_name, logNameOnDisk, order)) {
            // Back to the internal name: the stamp and number are ASCII.
            order.path = split.folder + std::string(entry->d_name, std::strlen(entry->d_name) - logNameOnDisk.size()) +
                         split.name;
            copies.push_back(std::move(order));
        }
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

}  // namespace

std::string rolledLogPath(const std::string& logPath, std::time_t now) {
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[kStampLength + 1];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    const SplitPath split = splitPath(logPath);
    // After the newest copy of the second, not in a gap the deletion of an
    // older one left: the order of the names is the order of the copies.
    unsigned long newest = 0;
    for (const CopyOrder& copy : copiesOf(split))
        if (copy.stamp == stamp) newest = std::max(newest, copy.number);
    if (newest == 0) return split.folder + stamp + "-" + split.name;
    return split.folder + stamp + "-" + std::to_string(newest + 1) + "-" + split.name;
}

std::vector<std::string> rolledLogPaths(const std::string& logPath) {
    std::vector<std::string> paths;
    for (CopyOrder& copy : copiesOf(splitPath(logPath))) paths.push_back(std::move(copy.path));
    return paths;
}

void removeRolledLogsBeyond(const std::string& logPath, int kept) {
    const std::vector<std::string> copies = rolledLogPaths(logPath);
    const std::size_t keep = static_cast<std::size_t>(std::max(0, kept));
    for (std::size_t i = 0; i + keep < copies.size(); ++i) removeFile(copies[i]);
}
