#pragma once
// Rights synchronisation: controllers fetch their pending rights records in
// batches of up to 30 and confirm each batch.
//
// Per controller id there are two job files in kRightsJobFolder (see
// rights_job_files.h): new text records are appended to the pending file by
// other code; the manager moves pending content to the processing file when
// that is empty, sends what it holds, and after a confirmation keeps only the
// lines it held back. Every confirmed batch leaves a log file
// "./权限同步/log/<id>-日志<YYYYmmddHHMMSS>.txt" with the refused and the
// sent lines; batches confirmed within the same second share that file.
//
// Threads: the message workers (or the reactor thread when there are none)
// call handleGetRight and handleAckRight for any controller at any time. The
// one mutex guards the jobs and the job files of every controller. Pending
// files are appended by others without it, so the manager never truncates
// one: it renames it away and creates the next without truncation.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/rights/rights_settings.h"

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
    // the confirmation was ignored; otherwise how many lines wait for the
    // next batch after a success, or 1 when the batch was not confirmed (it
    // is sent again on the next request).
    int handleAckRight(std::string_view text);

    // Whether a job exists for the controller.
    bool hasJob(std::string_view deviceId) const;

private:
    struct Job {
        std::vector<std::string> records;      // machine form of the current batch
        std::vector<std::string> sentLines;    // text of the records taken
        std::vector<std::string> failedLines;  // refused lines
        std::vector<std::string> heldLines;    // lines after a full batch, for the next one
        std::optional<std::chrono::steady_clock::time_point> lastReply;
    };

    // False when the processing file exists but cannot be read: the job is
    // left for the next request rather than finished with nothing.
    bool loadBatch(const std::string& deviceId, Job& job);
    int finishJob(const std::string& deviceId, Job& job, bool confirmed);

    const RightsSettings settings_;
    const Clock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Job, std::less<>> jobs_;
};
