#pragma once
// Records that could not reach the database wait in a local file, in order,
// until it answers again (also across a restart).

#include <mutex>
#include <string>
#include <vector>

#include "utility/record/swipe_record.h"

namespace tolvane::store {

std::string serializeRecord(const SwipeRecord& record);
// Reads records one after the other; false at the first damaged one (the
// records before it are kept).
bool deserializeRecords(const std::string& bytes, std::vector<SwipeRecord>& records);

// Any thread; lock_ makes each call whole against the others. A sequence of
// calls that must stay together (read, write, replace) is held together by
// RecordStore's spool lock.
class RecordSpool {
public:
    explicit RecordSpool(std::string path) : path_(std::move(path)) {}

    // Appends durably: "" once synced, otherwise what failed (nothing of
    // the records is then left in the file).
    std::string append(const std::vector<SwipeRecord>& records);
    std::vector<SwipeRecord> readAll();
    // Keeps only `remaining` (the records not yet written), replacing the
    // file whole; false when the file could not be made so.
    bool replaceWith(const std::vector<SwipeRecord>& remaining);
    bool empty();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::mutex lock_;
};

}  // namespace tolvane::store
