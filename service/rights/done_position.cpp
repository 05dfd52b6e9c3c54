/*
 * Saves, checks and clears how far a controller's processing file is confirmed, tying each saved
 * position to the device and inode of the file it was saved for. checkDonePosition is the one
 * check behind both loaders: loadDonePosition removes a position that no longer fits, while
 * peekDonePosition only reads. saveDonePosition stamps the current file's identity, and
 * clearDoneProcessingFile empties the file before dropping the position.
 */
#include "service/rights/done_position.h"

#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "service/rights/rights_job_files.h"
#include "utility/log/run_log.h"
#include "utility/text/file_name.h"

namespace tolvane::rights {

namespace {

// The three numbers in the order they appear in the position file's text.
struct SavedPosition {
    std::uint64_t done = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The byte just before `done` in the file, or -1.
int byteBefore(const std::string& fsPath, std::uint64_t done) {
    // Only called with 0 < done < file size, so done - 1 is a byte inside the file.
    const int fd = ::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char byte = 0;
    const ssize_t got = ::pread(fd, &byte, 1, static_cast<off_t>(done - 1));
    ::close(fd);
    return got == 1 ? static_cast<unsigned char>(byte) : -1;
}

// The saved position when it fits the processing file as it is now.
struct CheckedPosition {
    bool saved = false;  // a position file with text in it
    std::optional<std::uint64_t> done;
};

CheckedPosition checkDonePosition(const std::string& deviceId) {
    const auto text = readFileStart(rightsJobPositionPath(deviceId), 100);
    // A missing or empty position file counts as nothing saved, so there is nothing to remove.
    if (!text || text->empty()) return {};
    SavedPosition saved;
    const bool parsed = std::sscanf(text->c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64, &saved.done, &saved.device,
                                    &saved.inode) == 3;
    const std::string running = fsName(runningRightsJobPath(deviceId));
    struct stat info;
    // A position fits when the text parsed, the processing file has the same device and inode, and
    // the position is 0, the file's end, or just after a '\n'. For example, with size 500 and
    // position 320, a '\n' at byte 319 fits and an 'x' there does not.
    const bool fits = parsed && ::stat(running.c_str(), &info) == 0 &&
                      static_cast<std::uint64_t>(info.st_dev) == saved.device &&
                      static_cast<std::uint64_t>(info.st_ino) == saved.inode &&
                      saved.done <= static_cast<std::uint64_t>(info.st_size) &&
                      (saved.done == 0 || saved.done == static_cast<std::uint64_t>(info.st_size) ||
                       byteBefore(running, saved.done) == '\n');
    // Unparsable text also ends here as saved but not fitting, so loadDonePosition removes it as
    // well.
    if (!fits) return {true, std::nullopt};
    return {true, saved.done};
}

}  // namespace

std::uint64_t loadDonePosition(const std::string& deviceId) {
    const CheckedPosition checked = checkDonePosition(deviceId);
    if (!checked.saved || checked.done) return checked.done.value_or(0);
    const std::string positionPath = rightsJobPositionPath(deviceId);
    logLine("权限处理位置与处理文件不符，从头处理，文件=%s\n", positionPath.c_str());
    removeFile(positionPath);
    return 0;
}

std::uint64_t peekDonePosition(const std::string& deviceId) {
    return checkDonePosition(deviceId).done.value_or(0);
}

bool saveDonePosition(const std::string& deviceId, std::uint64_t done) {
    struct stat info;
    // Without the processing file's identity nothing is written and the old position file stays.
    if (::stat(fsName(runningRightsJobPath(deviceId)).c_str(), &info) != 0) return false;
    // Three 64-bit numbers take at most 60 digits plus three separators, so 80 bytes hold the
    // line.
    char text[80];
    std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRIu64 "\n", done,
                  static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino));
    return replaceFileWhole(rightsJobPositionPath(deviceId), text);
}

bool clearDoneProcessingFile(const std::string& deviceId) {
    // The file is truncated before the position is removed: if truncation fails, the old position
    // still fits the unchanged file and it is not processed again from 0.
    if (::truncate(fsName(runningRightsJobPath(deviceId)).c_str(), 0) != 0) return false;
    const std::string positionPath = rightsJobPositionPath(deviceId);
    if (fileExists(positionPath)) removeFile(positionPath);
    return true;
}

}  // namespace tolvane::rights
