/*
 * Keeps a drop count and a last-line time per source, and decides in count whether a log line is
 * due.
 */
#include "service/workers/source_drop_tally.h"

namespace tolvane::workers {

namespace {

const char* const kOtherSources = "其他来源";

}  // namespace

SourceDropTally::Tally& SourceDropTally::entryFor(const std::string& source, std::time_t now, std::string& named) {
    named = source;
    auto found = sources_.find(source);
    if (found != sources_.end()) return found->second;
    if (sources_.size() >= maxSources_) {
        // Entries last logged an interval ago or more are removed, with their unlogged drops: with
        // interval 5 and now 100, one last logged at 95 goes, one at 96 stays.
        for (auto it = sources_.begin(); it != sources_.end();)
            it = now - it->second.lastLine >= interval_ ? sources_.erase(it) : std::next(it);
    }
    if (sources_.size() >= maxSources_) {
        named = kOtherSources;
        return others_;
    }
    return sources_.emplace(source, Tally{}).first->second;
}

bool SourceDropTally::count(const std::string& source, std::time_t now, Due& due) {
    std::lock_guard<std::mutex> guard(lock_);
    Tally& tally = entryFor(source, now, due.source);
    ++tally.dropped;
    // lastLine 0 marks a tally that has had no line yet, so its first drop always gives one.
    if (tally.lastLine != 0 && now - tally.lastLine < interval_) return false;
    tally.lastLine = now;
    due.dropped = tally.dropped;
    // Reset so the next line counts only later drops.
    tally.dropped = 0;
    return true;
}

}  // namespace tolvane::workers
