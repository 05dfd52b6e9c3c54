#pragma once
// Rights synchronisation: controllers fetch their pending rights records in
// batches of up to 30 and confirm each batch.
//
// Per controller id there are job files in kRightsJobFolder (see
// rights_job_files.h). New text records are appended to the waiting file by
// other code. When the processing file holds nothing undone, the manager
// moves the waiting file to the processing name. It reads batches from the
// processing file's done position on (done_position.h); a confirmed batch
// moves that position past its lines, and once everything is done the
// processing file is emptied in place. Lines refused as records leave with
// their batch into the "-已拒绝" file, for an operator to correct and append
// again. Every confirmed batch leaves a log file
// "./权限同步/log/<id>-日志<YYYYmmddHHMMSS>.txt" with the refused and the
// sent lines; batches confirmed within the same second share that file.
//
// Threads: the message workers (or the reactor thread when there are none)
// call handleGetRight and handleAckRight for any controller at any time. The
// one mutex guards the jobs and the processing, position and refused files of
// every controller. Waiting files are appended by others: in this program
// through appendRightsJob, whose lock keeps a line out of the move; other
// programs may still write into a file just moved. Such a late line lands
// behind the batch being sent and goes with a later one, unless the writer
// held the file open across the whole processing file being done.
//
// Only lines that end in "\n" are taken while more may come; a last line
// without an end is taken when the next request finds it unchanged.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/rights/rights_settings.h"

namespace tolvane::rights {

class SyncRightManager {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Most records one reply carries.
    static constexpr std::size_t kBatchSize = 30;
    // A repeated request within this time of a reply gets nothing: the
    // controller is still writing the last batch.
    static constexpr std::chrono::seconds kResendPause{10};
    // A success for a full batch within this time of the reply is ignored.
    static constexpr std::chrono::seconds kEarlyAckWindow{3};
    // The confirmation's answer carries at most 255 waiting lines; counting
    // stops here rather than read the rest of a large file per batch.
    static constexpr int kWaitingLinesCounted = 256;

    // `clock` is monotonic; tests pass their own.
    explicit SyncRightManager(RightsSettings settings, Clock clock = std::chrono::steady_clock::now);

    SyncRightManager(const SyncRightManager&) = delete;
    SyncRightManager& operator=(const SyncRightManager&) = delete;

    // A rights request, "<controller id>|<field>|<field>[|...]". Returns the
    // reply block for the controller (buildRightsReply), or nullopt when there
    // is nothing to send: no records, a bad request, or a repeat within
    // kResendPause. An id with neither job file creates no file and no job.
    std::optional<std::string> handleGetRight(std::string_view text);

    // A confirmation, "<controller id>|<field>|<field>|<result>[|...]";
    // result "0" is success. Returns -1 when there was no batch to confirm or
    // the confirmation was ignored; otherwise how many lines of the
    // processing file wait for the next batch after a success (counted up to
    // kWaitingLinesCounted), or 1 when the batch was not confirmed (it is sent
    // again on the next request).
    int handleAckRight(std::string_view text);

    // Whether a job exists for the controller.
    bool hasJob(std::string_view deviceId) const;

private:
    struct Job {
        std::vector<std::string> records;      // machine form of the current batch
        std::vector<std::string> sentLines;    // text of the records taken
        std::vector<std::string> failedLines;  // refused lines
        std::uint64_t batchStart = 0;          // the batch's bytes in the processing file
        std::uint64_t batchEnd = 0;
        int waitingLines = 0;                  // after the batch, up to kWaitingLinesCounted
        // End of a last line without "\n" seen by the previous load.
        std::optional<std::uint64_t> unfinishedEnd;
        std::optional<std::chrono::steady_clock::time_point> lastReply;
    };

    // False when the processing file exists but cannot be read: the job is
    // left for the next request rather than finished with nothing.
    bool loadBatch(const std::string& deviceId, Job& job);
    void takeLine(std::string line, Job& job) const;
    int finishJob(const std::string& deviceId, Job& job, bool confirmed);
    void forgetBatch(Job& job);

    const RightsSettings settings_;
    const Clock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Job, std::less<>> jobs_;
};

}  // namespace tolvane::rights
