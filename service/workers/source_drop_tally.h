#pragma once
// Counts the messages dropped per source and says when a log line about a
// source is due: at its first drop, then at most once per interval with the
// count since its last line. A flood then costs a line every few seconds per
// source, and the line names who flooded.
//
// Threads: any; lock_ guards the table. Nothing is logged under it (the
// caller writes the line). The table holds at most `maxSources` sources;
// when it is full, sources without a line for an interval make room, and
// if none has, the newcomer's drops are tallied under one shared entry
// (its line names "其他来源").

#include <cstddef>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tolvane::workers {

class SourceDropTally {
public:
    explicit SourceDropTally(std::time_t intervalSeconds = 5, std::size_t maxSources = 1024)
        : interval_(intervalSeconds), maxSources_(maxSources) {}

    struct Due {
        std::string source;  // whom the line names
        long dropped = 0;    // drops since its last line, this one included
    };

    // Counts one drop from `source`; true when the line is due now.
    bool count(const std::string& source, std::time_t now, Due& due);

private:
    struct Tally {
        std::time_t lastLine = 0;
        long dropped = 0;
    };
    // Under lock_: the entry for `source`, making room when the table is full.
    Tally& entryFor(const std::string& source, std::time_t now, std::string& named);

    std::mutex lock_;
    const std::time_t interval_;
    const std::size_t maxSources_;
    std::unordered_map<std::string, Tally> sources_;
    Tally others_;
};

}  // namespace tolvane::workers
