/*
 * Names each controller's rights job files in one folder, and creates, appends to and rotates
 * them. appendRightsJob and movePendingRightsJob take the same process-wide lock, so an append
 * finishes wholly before a waiting file is renamed to the processing name or starts after it. The
 * rename then leaves a fresh empty waiting file behind.
 */
#include "service/rights/rights_job_files.h"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "utility/log/run_log.h"
#include "utility/text/file_name.h"

namespace tolvane::rights {

const char* const kRightsJobFolder = "./权限同步";

namespace {

std::mutex& waitingFilesLock() {
    // A function-local static is built on its first use.
    static std::mutex lock;
    return lock;
}

std::string jobPath(const std::string& deviceId, const char* suffix) {
    return std::string(kRightsJobFolder) + "/" + deviceId + suffix;
}

// Creates the file when missing; never truncates, since others append to it.
bool touchFile(const std::string& path) {
    // Mode "ab" creates a missing file but never truncates one that exists.
    FILE* file = openFile(path, "ab");
    if (!file) return false;
    std::fclose(file);
    return true;
}

}  // namespace

std::string waitingRightsJobPath(const std::string& deviceId) { return jobPath(deviceId, "-待处理.txt"); }
std::string runningRightsJobPath(const std::string& deviceId) { return jobPath(deviceId, "-处理中.txt"); }
std::string rejectedRightsJobPath(const std::string& deviceId) { return jobPath(deviceId, "-已拒绝.txt"); }
std::string rightsJobPositionPath(const std::string& deviceId) { return jobPath(deviceId, "-处理位置.txt"); }

bool hasPendingRightsJob(const std::string& deviceId) {
    if (!isPlainFileName(deviceId)) return false;
    return fileSize(waitingRightsJobPath(deviceId)) > 0 || fileSize(runningRightsJobPath(deviceId)) > 0;
}

bool appendRightsJob(const std::string& deviceId, std::string_view lines) {
    if (!isPlainFileName(deviceId)) return false;
    const std::string path = waitingRightsJobPath(deviceId);
    std::lock_guard<std::mutex> lock(waitingFilesLock());
    makeDirectory(kRightsJobFolder);
    // O_APPEND makes each write land at the file's current end, even beside appenders that do not
    // hold this lock.
    const int fd = ::open(fsName(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    bool written = fd >= 0 && writeAll(fd, lines);
    // A failed close also counts as a failed write.
    if (fd >= 0) written = ::close(fd) == 0 && written;
    if (!written) logLine("写文本文件数据失败，文件名=%s\n", path.c_str());
    return written;
}

bool createRightsJobFiles(const std::string& deviceId) {
    makeDirectory(kRightsJobFolder);
    // The waiting file's result is kept aside first, so the processing file is still created when
    // the waiting file failed.
    const bool waiting = touchFile(waitingRightsJobPath(deviceId));
    return touchFile(runningRightsJobPath(deviceId)) && waiting;
}

bool movePendingRightsJob(const std::string& deviceId) {
    const std::string waiting = waitingRightsJobPath(deviceId);
    std::lock_guard<std::mutex> lock(waitingFilesLock());
    // The rename happens under the lock, so no append from this program can fall between the move
    // and the new waiting file.
    if (!renameFile(waiting, runningRightsJobPath(deviceId))) {
        logLine("权限同步文件改名失败，文件=%s\n", waiting.c_str());
        return false;
    }
    // The result of recreating the waiting file is not checked; appendRightsJob creates the file
    // again when missing.
    touchFile(waiting);
    return true;
}

}  // namespace tolvane::rights
