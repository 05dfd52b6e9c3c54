/*
 * Caps one kind of file in a folder by count and by total bytes. The index is a list ordered
 * oldest first, a map from name to list position, and a byte total. It is built from disk on the
 * first write and then kept up to date by each write, so files that others add later are not
 * counted. A write removes the oldest indexed files until the new one fits, writes it and records
 * it last. shared() hands out one instance per absolute folder and name mark, and that instance
 * lives until exit.
 */
#include "utility/log/capped_folder.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "utility/log/run_log.h"
#include "utility/log/text_file.h"
#include "utility/text/file_name.h"

namespace fs = std::filesystem;

namespace {
// Seconds that must pass between two log lines about removed or refused files.
constexpr std::time_t kReportInterval = 60;
}  // namespace

CappedFolder::CappedFolder(std::string folder, std::string nameMark, std::string kind)
    : folder_(std::move(folder)), nameMark_(std::move(nameMark)), kind_(std::move(kind)) {}

CappedFolder& CappedFolder::shared(const std::string& folder, const char* nameMark, const char* kind) {
    static std::mutex lock;
    // Instances are never freed, so the references that shared() returns stay valid.
    static std::map<std::pair<std::string, std::string>, std::unique_ptr<CappedFolder>> writers;
    std::error_code error;
    // Keyed by the absolute path: the same folder named two ways is one cap.
    const std::string path = fs::absolute(fsName(folder), error).lexically_normal().string();
    std::lock_guard<std::mutex> guard(lock);
    // The key includes the mark, so badFiles and identityFiles on the same folder keep separate
    // caps.
    std::unique_ptr<CappedFolder>& writer = writers[{path, nameMark}];
    if (!writer) writer = std::make_unique<CappedFolder>(folder, nameMark, kind);
    return *writer;
}

CappedFolder& CappedFolder::badFiles(const std::string& folder) { return shared(folder, "-bad(", "问题数据文件"); }

CappedFolder& CappedFolder::identityFiles(const std::string& folder) {
    return shared(folder, ".txt", "身份信息文件");
}

void CappedFolder::scan() {
    scanned_ = true;
    struct Found {
        fs::file_time_type time;
        Entry entry;
    };
    std::vector<Found> found;
    std::error_code error;
    // An error ends the listing quietly, and a file whose size or time cannot be read is skipped.
    for (fs::directory_iterator it(fsName(folder_), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find(nameMark_) == std::string::npos || !it->is_regular_file(error)) continue;
        const auto size = it->file_size(error);
        const auto time = it->last_write_time(error);
        if (!error) found.push_back({time, {name, static_cast<std::size_t>(size)}});
        error.clear();
    }
    // Sorted by modification time with names breaking ties, so the list starts with the oldest
    // file.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.time != b.time ? a.time < b.time : a.entry.name < b.entry.name;
    });
    for (Found& f : found) {
        totalBytes_ += f.entry.bytes;
        byName_[f.entry.name] = files_.insert(files_.end(), std::move(f.entry));
    }
}

// Caller holds lock_, and the iterator must point into files_.
void CappedFolder::drop(std::list<Entry>::iterator entry) {
    totalBytes_ -= entry->bytes;
    byName_.erase(entry->name);
    files_.erase(entry);
}

bool CappedFolder::write(const std::string& name, std::string_view bytes, const FolderCaps& caps, std::time_t now) {
    return writeFile(name, bytes, caps, now, false);
}

bool CappedFolder::writeOnce(const std::string& name, std::string_view bytes, const FolderCaps& caps,
                             std::time_t now) {
    return writeFile(name, bytes, caps, now, true);
}

bool CappedFolder::writeFile(const std::string& name, std::string_view bytes, const FolderCaps& caps,
                             std::time_t now, bool keepExisting) {
    bool written = false;
    long removed = 0, refused = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!scanned_) scan();
        // Looked up on disk: a file emptied by hand is written again.
        if (keepExisting && fileSize(folder_ + "/" + name) > 0) return false;
        // A file larger than the byte cap on its own could never fit, so it is refused and counted
        // without removing anything.
        if (caps.maxBytes > 0 && bytes.size() > static_cast<unsigned long long>(caps.maxBytes)) {
            ++refusedUnlogged_;
        } else {
            auto same = byName_.find(name);
            // The old bytes leave the total first, so rewriting a file that sits at the cap does
            // not also evict another file.
            if (same != byName_.end()) drop(same->second);  // rewritten in place
            auto over = [&] {
                // For example, with maxFiles 1000 and 1000 indexed files, 1001 > 1000, so the
                // oldest file goes before the write.
                return (caps.maxFiles > 0 && files_.size() + 1 > static_cast<std::size_t>(caps.maxFiles)) ||
                       (caps.maxBytes > 0 && totalBytes_ + bytes.size() > static_cast<unsigned long long>(caps.maxBytes));
            };
            while (!files_.empty() && over()) {
                std::error_code error;
                // A removal error is ignored, and the entry leaves the index either way.
                fs::remove(fsName(folder_ + "/" + files_.front().name), error);
                drop(files_.begin());
                ++removedUnlogged_;
            }
            makeDirectory(folder_);
            if (writeTextFile(folder_ + "/" + name, bytes, "wb")) {
                totalBytes_ += bytes.size();
                byName_[name] = files_.insert(files_.end(), Entry{name, bytes.size()});
                written = true;
            } else {
                removeFile(folder_ + "/" + name);  // a part, outside the count and the cap
            }
        }
        // Reports when counts are pending and either nothing has been reported yet, a full
        // interval has passed, or the clock went back. With the last report at 100 and now at 130,
        // nothing is logged; the counts keep growing until now reaches 160.
        if ((removedUnlogged_ || refusedUnlogged_) && (lastReport_ == 0 || now >= lastReport_ + kReportInterval || now < lastReport_)) {
            removed = removedUnlogged_;
            refused = refusedUnlogged_;
            removedUnlogged_ = refusedUnlogged_ = 0;
            lastReport_ = now;
        }
    }
    // The line shows the caps given to this call, together with the counts taken under the lock.
    if (removed || refused)
        logLine("%s：%s超过上限（%ld个/%lld字节），删除了%ld个最早的文件，%ld个未保存\n", folder_.c_str(),
                kind_.c_str(), caps.maxFiles, caps.maxBytes, removed, refused);
    return written;
}
