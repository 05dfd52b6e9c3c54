#include "service/rights/sync_right_manager.h"

#include <cstdio>

#include "service/rights/rights_job_files.h"
#include "service/rights/rights_record.h"
#include "utility/log/run_log.h"
#include "utility/log/time_text.h"
#include "utility/text/file_name.h"
#include "utility/text/printable_text.h"
#include "utility/text/text_split.h"

namespace {

std::string jobLogFolder() { return std::string(kRightsJobFolder) + "/log"; }

std::string trimLine(std::string_view line) {
    constexpr std::string_view blanks = " \t\r\n";
    const std::size_t first = line.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::string();
    return std::string(line.substr(first, line.find_last_not_of(blanks) - first + 1));
}

// Creates the file when missing; never truncates, since others append to it.
bool touchFile(const std::string& path) {
    FILE* file = openFile(path, "ab");
    if (!file) return false;
    std::fclose(file);
    return true;
}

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
    const bool holdsBatch = found != jobs_.end() && !found->second.records.empty();
    // A stranger's id must not leave files or a job behind.
    if (!holdsBatch && !fileExists(waitingRightsJobPath(deviceId)) && !fileExists(runningRightsJobPath(deviceId))) {
        logLine("DEBUG：控制器%s没有权限同步文件\n", deviceId.c_str());
        return std::nullopt;
    }
    Job& job = found != jobs_.end() ? found->second : jobs_[deviceId];

    if (job.records.empty() && !loadBatch(deviceId, job)) return std::nullopt;

    if (!job.records.empty()) {
        const auto now = clock_();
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
    const bool success = fields[3] == "0";

    const auto lastReply = job.lastReply;
    job.lastReply.reset();
    if (job.records.empty()) return -1;
    if (success && job.records.size() >= kBatchSize && lastReply && clock_() - *lastReply <= kEarlyAckWindow) {
        logLine("本次同步权限确认过早，被忽略，控制器=%s\n", deviceId.c_str());
        return -1;
    }
    return finishJob(deviceId, job, success);
}

bool SyncRightManager::loadBatch(const std::string& deviceId, Job& job) {
    const std::string waiting = waitingRightsJobPath(deviceId);
    const std::string running = runningRightsJobPath(deviceId);
    makeDirectory(kRightsJobFolder);
    if (!touchFile(waiting) || !touchFile(running))
        logLine("创建权限同步文件失败，控制器=%s\n", deviceId.c_str());

    if (fileSize(running) == 0 && fileSize(waiting) > 0) {
        // Writers may append at any moment: take the whole file away in one
        // rename and let the next append create a fresh one.
        if (!renameFile(waiting, running))
            logLine("权限同步文件改名失败，文件=%s\n", waiting.c_str());
        touchFile(waiting);
    }

    const std::string text = readWholeFile(running);
    if (text.empty() && fileSize(running) > 0) {
        logLine("读取权限同步文件失败，文件=%s\n", running.c_str());
        return false;
    }
    for (const std::string& piece : splitText(text, "\n")) {
        std::string line = trimLine(piece);
        if (line.empty()) continue;
        if (job.records.size() >= kBatchSize) {
            job.heldLines.push_back(std::move(line));
            continue;
        }
        std::string why;
        if (auto record = encodeRightRecord(line, settings_, &why)) {
            job.records.push_back(std::move(*record));
            job.sentLines.push_back(std::move(line));
        } else {
            logLine("权限记录无效（%s），数据=%s\n", why.c_str(), line.c_str());
            job.failedLines.push_back(std::move(line));
        }
    }
    return true;
}

int SyncRightManager::finishJob(const std::string& deviceId, Job& job, bool confirmed) {
    int result = 1;
    if (confirmed) {
        std::string rest;
        for (const std::string& line : job.heldLines) rest += line + "\n";
        if (replaceFileWhole(runningRightsJobPath(deviceId), rest)) {
            result = static_cast<int>(job.heldLines.size());
            if (!job.sentLines.empty() || !job.failedLines.empty()) {
                std::string log;
                for (const std::string& line : job.failedLines) log += "同步操作失败，数据=" + line + "\n";
                for (const std::string& line : job.sentLines) log += "同步操作成功，数据=" + line + "\n";
                makeDirectory(jobLogFolder());
                const std::string path = jobLogFolder() + "/" + deviceId + "-日志" +
                                         timeText("%Y%m%d%H%M%S", false) + ".txt";
                FILE* file = openFile(path, "ab");
                if (file) {
                    std::fwrite(log.data(), 1, log.size(), file);
                    std::fclose(file);
                } else {
                    logLine("写权限同步日志失败，文件=%s\n", path.c_str());
                }
                logLine("权限同步已确认，控制器=%s，成功%d条，失败%d条，待下次%d条\n", deviceId.c_str(),
                        static_cast<int>(job.sentLines.size()), static_cast<int>(job.failedLines.size()), result);
            }
        } else {
            // The sent lines are still in the file: better to send them again than to lose the rest.
            logLine("更新权限处理文件失败，本批不确认，控制器=%s\n", deviceId.c_str());
        }
    }
    job.records.clear();
    job.sentLines.clear();
    job.failedLines.clear();
    job.heldLines.clear();
    return result;
}
