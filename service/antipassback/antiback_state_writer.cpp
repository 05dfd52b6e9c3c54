/*
 * Runs the writer thread that saves the state files in batches. record puts each change into
 * pending_ under lock_, and run swaps pending_ out, then applies and writes the batch with the
 * lock released. When the batch is done, run publishes how many recorded changes and flush
 * requests it covered. flush compares those counters with its own request number and waits on
 * done_ until a batch has served it.
 */
#include "service/antipassback/antiback_state_writer.h"

#include "service/antipassback/antiback_state_format.h"
#include "utility/log/run_log.h"
#include "utility/text/file_name.h"

namespace tolvane::antipassback {

AntibackStateWriter::AntibackStateWriter(std::array<File, 2> files, std::chrono::milliseconds interval)
    : interval_(interval), files_(std::move(files)), thread_([this] { run(); }) {}

AntibackStateWriter::~AntibackStateWriter() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void AntibackStateWriter::record(FileIndex file, const std::string& key, std::optional<std::string> value) {
    std::lock_guard<std::mutex> guard(lock_);
    pending_[file][key] = std::move(value);
    ++recorded_;
}

bool AntibackStateWriter::flush() {
    std::unique_lock<std::mutex> guard(lock_);
    // Nothing was recorded since the last finished batch and that batch succeeded, so there is no
    // need to wake the thread or wait.
    if (written_ == recorded_ && lastWriteOk_) return true;
    const unsigned long long request = ++flushRequests_;
    wake_.notify_all();
    // A batch serves the requests made before it took the pending changes.
    done_.wait(guard, [&] { return flushesServed_ >= request; });
    return lastWriteOk_;
}

void AntibackStateWriter::run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // Waits at most one interval, and less when a flush or the destructor asks. A timeout with
        // nothing pending still runs writeBatch, which retries any file an earlier batch failed to
        // write.
        wake_.wait_for(guard, interval_, [this] { return stopping_ || flushRequests_ > flushesServed_; });
        const bool last = stopping_;
        std::array<Changes, 2> batch;
        batch.swap(pending_);
        const unsigned long long upTo = recorded_;
        const unsigned long long serving = flushRequests_;
        guard.unlock();
        const bool ok = writeBatch(batch);
        guard.lock();
        written_ = upTo;
        flushesServed_ = serving;
        lastWriteOk_ = ok;
        done_.notify_all();
        // stopping_ was read before the swap, so this last batch holds every change recorded
        // before the destructor set it.
        if (last) return;
    }
}

bool AntibackStateWriter::writeBatch(std::array<Changes, 2>& batch) {
    bool ok = true;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        File& file = files_[i];
        if (!file.writable) continue;
        for (auto& [key, value] : batch[i]) {
            if (value)
                file.entries[key] = std::move(*value);
            else
                file.entries.erase(key);
            // Marked before the write is tried, so a file that fails stays marked and is written
            // again with the next batch even when no new change arrives.
            unwritten_[i] = true;
        }
        if (!unwritten_[i]) continue;
        if (replaceFileWhole(file.path, formatStateFile(file.section, file.entries, file.lineEnd))) {
            unwritten_[i] = false;
            continue;
        }
        ok = false;
        long heldBack = 0;
        if (failures_.allow(std::time(nullptr), heldBack))
            logLine("错误：反潜回及余次服务未能写入%s，稍后重试（此前另有%ld次未记）\n", file.path.c_str(), heldBack);
    }
    return ok;
}

}  // namespace tolvane::antipassback
