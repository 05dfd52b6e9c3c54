/*
 * Appends bytes to a file and syncs them before reporting success. A failed write or sync
 * truncates the file back to the size it had when opened, so only whole appends remain. A file
 * that did not exist before the call also has its folder synced, so that its name lasts too. A
 * failure comes back as the step's name with the errno text; success is an empty string.
 */
#include "service/store/durable_append.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utility/text/file_name.h"

namespace tolvane::store {

namespace {

std::string failure(const char* step) { return std::string(step) + "：" + std::strerror(errno); }

// Closes the descriptor on every path.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::string appendDurably(const std::string& path, std::string_view bytes) {
    const std::string fsPath = fsName(path);
    // Checked before open, because O_CREAT hides whether the file was new, and only a new file
    // needs its folder synced.
    const bool existed = ::access(fsPath.c_str(), F_OK) == 0;
    Descriptor file{::open(fsPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
    if (file.fd < 0) return failure("open");
    struct stat before;
    if (::fstat(file.fd, &before) != 0) return failure("fstat");
    if (!writeAll(file.fd, bytes) || ::fdatasync(file.fd) != 0) {
        const std::string problem = failure("write");
        if (::ftruncate(file.fd, before.st_size) == 0) ::fdatasync(file.fd);
        return problem;
    }
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return failure("close");
    if (!existed) {
        Descriptor folder{::open(folderOf(fsPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (folder.fd < 0 || ::fsync(folder.fd) != 0) return failure("fsync");
    }
    return "";
}

}  // namespace tolvane::store
