/*
 * Serves controllers' rights requests and confirmations from per-controller job files, all under
 * one mutex. handleGetRight finds or makes a Job and fills it through loadBatch, which reads lines
 * from the processing file's done position and sorts each, through takeLine, into a record or a
 * refused line; it then answers with buildRightsReply. handleAckRight hands the batch to
 * finishJob, which on success moves the done position past the batch or empties the file, and
 * writes the refused lines and a log. A batch stays in its Job from request to confirmation, so a
 * repeated request resends the same records without reading the file again.
 */
#include "service/rights/sync_right_manager.h"

#include "service/rights/done_position.h"
#include "service/rights/rights_job_files.h"
#include "service/rights/rights_line_reader.h"
#include "service/rights/rights_record.h"
#include "utility/log/run_log.h"
#include "utility/log/text_file.h"
#include "utility/log/time_text.h"
#include "utility/text/file_name.h"
#include "utility/text/printable_text.h"
#include "utility/text/text_split.h"

namespace tolvane::rights {

namespace {

std::string jobLogFolder() { return std::string(kRightsJobFolder) + "/log"; }

std::string trimLine(std::string_view line) { return trimText(line, kLineBlanks); }

bool appendToFile(const std::string& path, const std::string& text) {
    return writeTextFile(path, text, "ab", WriteFailure::LeftToCaller);
}

// Empty fields are kept so positions stay fixed: the confirmation's result is the fourth field
// even when an earlier field is blank.
std::vector<std::string> requestFields(std::string_view text) {
    SplitOptions keepEmpty;
    keepEmpty.keepEmpty = true;
    return splitText(text, "|", keepEmpty);
}

}  // namespace

SyncRightManager::SyncRightManager(RightsSettings settings, Clock clock)
    : settings_(settings), clock_(std::move(clock)) {}

bool SyncRightManager::hasJob(std::string_view deviceId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.find(deviceId) != jobs_.end();
}

std::optional<std::string> SyncRightManager::handleGetRight(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<std::string> fields = requestFields(text);
    if (fields.size() < 3) {
        logLine("本次同步权限参数错误\n");
        return std::nullopt;
    }
    const std::string& deviceId = fields[0];
    if (!isPlainFileName(deviceId)) {
        logLine("同步权限请求的控制器编号不能作为文件名，不予应答，编号=%s\n", printableText(deviceId).c_str());
        return std::nullopt;
    }

    auto found = jobs_.find(deviceId);
    // A job already holding records is answered even if its files have gone since; otherwise one
    // of the two job files must exist.
    const bool holdsBatch = found != jobs_.end() && !found->second.records.empty();
    // A stranger's id must not leave files or a job behind.
    if (!holdsBatch && !fileExists(waitingRightsJobPath(deviceId)) && !fileExists(runningRightsJobPath(deviceId))) {
        logVerbose("DEBUG：控制器%s没有权限同步文件\n", deviceId.c_str());
        return std::nullopt;
    }
    // The job is made only after that check, so jobs_ gains entries only for ids that have files.
    Job& job = found != jobs_.end() ? found->second : jobs_[deviceId];

    // A failed load answers nothing and leaves the job empty for the next request; a load that
    // yields only refused lines falls through to their confirmation below.
    if (job.records.empty() && !loadBatch(deviceId, job)) return std::nullopt;

    if (!job.records.empty()) {
        const auto now = clock_();
        // Example: a reply at t=0 s and a request at t=4 s get nothing; a request at t=10 s gets
        // the same records again, and lastReply moves to 10 s.
        if (job.lastReply && now - *job.lastReply < kResendPause) {
            logLine("本次同步权限被忽略\n");
            return std::nullopt;
        }
        std::string reply = buildRightsReply(job.records);
        logLine("本次同步的权限数量=%d\n", static_cast<int>(job.records.size()));
        job.lastReply = now;
        return reply;
    }
    logLine("本次同步权限没有数据或者出现错误\n");
    // Nothing but refused lines: confirm them, so they leave the file and the log shows them.
    finishJob(deviceId, job, true);
    return std::nullopt;
}

int SyncRightManager::handleAckRight(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<std::string> fields = requestFields(text);
    if (fields.size() < 4) {
        logLine("本次同步权限确认参数错误\n");
        return -1;
    }
    const std::string& deviceId = fields[0];
    if (!isPlainFileName(deviceId)) {
        logLine("同步权限确认的控制器编号不能作为文件名，编号=%s\n", printableText(deviceId).c_str());
        return -1;
    }
    // Only a request makes a job; a confirmation for an unknown id has nothing to confirm.
    auto found = jobs_.find(deviceId);
    if (found == jobs_.end()) return -1;
    Job& job = found->second;
    // Any result other than exactly "0" is a failure, and finishJob then leaves the position where
    // it was.
    const bool success = fields[3] == "0";

    // lastReply is cleared before any check, so even an ignored confirmation lets the next request
    // be answered at once, without the resend pause.
    const auto lastReply = job.lastReply;
    job.lastReply.reset();
    if (job.records.empty()) return -1;
    // Example: reply at t=0 s, success for 30 records at t=2 s returns -1 and keeps the batch to
    // be sent again; a failure or a smaller batch is taken at once.
    if (success && job.records.size() >= kBatchSize && lastReply && clock_() - *lastReply <= kEarlyAckWindow) {
        logLine("本次同步权限确认过早，被忽略，控制器=%s\n", deviceId.c_str());
        return -1;
    }
    return finishJob(deviceId, job, success);
}

bool SyncRightManager::loadBatch(const std::string& deviceId, Job& job) {
    // A failure to create the files is only logged; loading goes on with whatever files exist.
    if (!createRightsJobFiles(deviceId)) logLine("创建权限同步文件失败，控制器=%s\n", deviceId.c_str());
    const std::string running = runningRightsJobPath(deviceId);

    // Example: a 500-byte processing file with done position 500 holds nothing undone, so it is
    // emptied, a non-empty waiting file is moved into its place, and reading starts at 0.
    std::uint64_t done = loadDonePosition(deviceId);
    const long long size = fileSize(running);
    if (size >= 0 && static_cast<std::uint64_t>(size) <= done) {
        // Nothing undone here: the waiting file's turn.
        if (size > 0) clearDoneProcessingFile(deviceId);
        if (fileSize(waitingRightsJobPath(deviceId)) > 0) movePendingRightsJob(deviceId);
        done = 0;
        // Offsets into the old file mean nothing in the new one, so a remembered unfinished line
        // is dropped.
        job.unfinishedEnd.reset();
    }

    RightsLineReader reader(running, done);
    // If batchEnd still equals batchStart after loading, no bytes were taken, and finishJob leaves
    // the position alone.
    job.batchStart = job.batchEnd = done;
    while (auto piece = reader.next()) {
        std::string line = trimLine(*piece);
        // Past a full batch, lines are only counted for the confirmation's answer. Only non-blank
        // lines count, and counting stops at kWaitingLinesCounted. batchEnd does not move past
        // these lines.
        if (job.records.size() >= kBatchSize) {
            if (!line.empty() && ++job.waitingLines >= kWaitingLinesCounted) break;
            continue;
        }
        // batchEnd advances for every line handed to takeLine, refused and blank ones included, so
        // a confirmation moves the position past them all.
        job.batchEnd = reader.position();
        takeLine(std::move(line), job);
    }
    if (!reader.opened() || reader.failed()) {
        logLine("读取权限同步文件失败，文件=%s\n", running.c_str());
        // Records and refused lines gathered so far are dropped, so nothing from a failed read can
        // be confirmed.
        forgetBatch(job);
        return false;
    }
    // A full batch leaves the unfinished tail for a later batch.
    const std::string unfinished = job.records.size() < kBatchSize ? reader.unfinished() : std::string();
    if (!unfinished.empty()) {
        // Perhaps a writer is halfway through this line: take it once it has
        // stayed as it is from one request to the next.
        const std::uint64_t end = reader.position() + unfinished.size();
        // Example: one load sees a tail ending at byte 120 and remembers 120. The next load finds
        // it still ending at 120 and takes it. Had a writer added bytes, the new end would only be
        // remembered.
        if (job.unfinishedEnd == end) {
            job.batchEnd = end;
            takeLine(trimLine(unfinished), job);
            job.unfinishedEnd.reset();
        } else {
            job.unfinishedEnd = end;
        }
    }
    return true;
}

// Blank lines are neither sent nor refused, yet the position still passes their bytes.
void SyncRightManager::takeLine(std::string line, Job& job) const {
    if (line.empty()) return;
    std::string why;
    if (auto record = encodeRightRecord(line, settings_, &why)) {
        job.records.push_back(std::move(*record));
        job.sentLines.push_back(std::move(line));
    } else {
        logLine("权限记录无效（%s），数据=%s\n", why.c_str(), line.c_str());
        job.failedLines.push_back(std::move(line));
    }
}

// Returns 1 when the batch is not confirmed or its new position cannot be stored; otherwise the
// count of waiting lines. Example: a confirmed batch of 30 followed by 40 non-blank lines returns
// 40.
int SyncRightManager::finishJob(const std::string& deviceId, Job& job, bool confirmed) {
    int result = 1;
    if (confirmed && job.batchEnd == job.batchStart) {
        result = job.waitingLines;
    } else if (confirmed) {
        // Done to its end: empty the file rather than keep a position at its end.
        const bool allDone = fileSize(runningRightsJobPath(deviceId)) == static_cast<long long>(job.batchEnd) &&
                             clearDoneProcessingFile(deviceId);
        // The file is emptied only when the batch reaches its current size, so a line appended
        // meanwhile keeps the file, and the position is saved instead.
        if (allDone || saveDonePosition(deviceId, job.batchEnd)) {
            result = job.waitingLines;
            std::string rejected;
            for (const std::string& line : job.failedLines) rejected += line + "\n";
            // By now the position has moved, so a failure to write the refused file is only logged
            // and those lines stay out of the processing file.
            if (!rejected.empty() && !appendToFile(rejectedRightsJobPath(deviceId), rejected))
                logLine("写权限拒绝文件失败，文件=%s\n", rejectedRightsJobPath(deviceId).c_str());
            std::string log;
            for (const std::string& line : job.failedLines) log += "同步操作失败，数据=" + line + "\n";
            for (const std::string& line : job.sentLines) log += "同步操作成功，数据=" + line + "\n";
            if (!log.empty()) {
                makeDirectory(jobLogFolder());
                const std::string path = jobLogFolder() + "/" + deviceId + "-日志" +
                                         timeText("%Y%m%d%H%M%S", false) + ".txt";
                if (!appendToFile(path, log)) logLine("写权限同步日志失败，文件=%s\n", path.c_str());
                // The summary is logged only when the batch held at least one line, sent or
                // refused.
                logLine("权限同步已确认，控制器=%s，成功%d条，失败%d条，待下次%d条\n", deviceId.c_str(),
                        static_cast<int>(job.sentLines.size()), static_cast<int>(job.failedLines.size()), result);
            }
        } else {
            // The position stays: better to send the batch again than to lose the rest.
            logLine("更新权限处理文件失败，本批不确认，控制器=%s\n", deviceId.c_str());
        }
    }
    forgetBatch(job);
    return result;
}

// unfinishedEnd and lastReply are left as they are, so an unterminated tail still needs its second
// sighting after a batch ends.
void SyncRightManager::forgetBatch(Job& job) {
    job.records.clear();
    job.sentLines.clear();
    job.failedLines.clear();
    job.batchStart = job.batchEnd = 0;
    job.waitingLines = 0;
}

}  // namespace tolvane::rights
