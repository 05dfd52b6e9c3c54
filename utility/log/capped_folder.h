#pragma once
// Files the network can make the service write (bad packages, undecodable
// identity blocks, identity text files) go through here, so a flood of bad
// input cannot fill the disk: per folder at most so many files and bytes of
// the kind, the oldest removed first. Removed and refused files are counted
// in the run log at most once a minute.

#include <ctime>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

struct FolderCaps {
    long maxFiles = 1000;                    // net/max-bad-files; 0: no limit
    long long maxBytes = 64LL * 1024 * 1024;  // net/max-bad-bytes; 0: no limit
};

// Threads: any; lock_ guards the index and the counts. Nothing is logged
// while it is held.
class CappedFolder {
public:
    // Counts the files of `folder` whose names contain `nameMark`; the
    // folder's other files are never counted or removed. `kind` names them
    // in the log line.
    CappedFolder(std::string folder, std::string nameMark, std::string kind = "问题数据文件");

    // The one writer of bad-package files ("-bad(" in the name) for
    // `folder`, shared by every caller so they all count against one cap.
    static CappedFolder& badFiles(const std::string& folder = "./xml");

    // The one writer of identity text files ("<number>.txt") for `folder`.
    static CappedFolder& identityFiles(const std::string& folder = "./xml");

    // Writes `name` into the folder, removing the oldest files of the kind
    // until it fits. False when the file alone is over the byte cap or could
    // not be written.
    bool write(const std::string& name, std::string_view bytes, const FolderCaps& caps,
               std::time_t now = std::time(nullptr));

    // As write(), unless a non-empty file of that name is already there:
    // then it stays and the result is false. Two callers with the same name
    // do not both write.
    bool writeOnce(const std::string& name, std::string_view bytes, const FolderCaps& caps,
                   std::time_t now = std::time(nullptr));

private:
    struct Entry {
        std::string name;
        std::size_t bytes;
    };
    // One writer per folder and kind, however the folder is named.
    static CappedFolder& shared(const std::string& folder, const char* nameMark, const char* kind);
    bool writeFile(const std::string& name, std::string_view bytes, const FolderCaps& caps, std::time_t now,
                   bool keepExisting);
    // Under lock_.
    void scan();
    void drop(std::list<Entry>::iterator entry);

    const std::string folder_;
    const std::string nameMark_;
    const std::string kind_;
    std::mutex lock_;
    bool scanned_ = false;
    std::list<Entry> files_;  // oldest first
    std::unordered_map<std::string, std::list<Entry>::iterator> byName_;
    unsigned long long totalBytes_ = 0;
    long removedUnlogged_ = 0;
    long refusedUnlogged_ = 0;
    std::time_t lastReport_ = 0;
};
