/*
 * Wraps file-system calls so that fsName turns each internal GBK path into its on-disk UTF-8 form
 * before use. The whole-file writers fill a uniquely named temporary file beside the target and
 * rename it over the target, so readers see the old or the new content; replaceFileWhole adds the
 * syncs that carry this through a crash.
 */
#include "utility/text/file_name.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "utility/text/charset.h"

std::string fsName(std::string_view gbkPath) {
    // ASCII paths are the same in both charsets and skip iconv; a path that fails strict
    // conversion goes on as raw bytes.
    if (!hasNonAscii(gbkPath)) return std::string(gbkPath);
    auto utf8 = convertCharset(gbkPath, "GBK", "UTF-8", InvalidInput::Fail);
    return utf8 ? *utf8 : std::string(gbkPath);
}

FILE* openFile(std::string_view gbkPath, const char* mode) {
    return std::fopen(fsName(gbkPath).c_str(), mode);
}

bool fileExists(std::string_view gbkPath) {
    struct stat info;
    return ::stat(fsName(gbkPath).c_str(), &info) == 0;
}

bool makeDirectory(std::string_view gbkPath) {
    return ::mkdir(fsName(gbkPath).c_str(), 0777) == 0 || errno == EEXIST;
}

long long fileSize(std::string_view gbkPath) {
    struct stat info;
    if (::stat(fsName(gbkPath).c_str(), &info) != 0) return -1;
    return static_cast<long long>(info.st_size);
}

bool removeFile(std::string_view gbkPath) { return std::remove(fsName(gbkPath).c_str()) == 0; }

bool renameFile(std::string_view fromGbk, std::string_view toGbk) {
    return std::rename(fsName(fromGbk).c_str(), fsName(toGbk).c_str()) == 0;
}

bool isPlainFileName(std::string_view name) {
    // A leading dot also rules out "." and ".."; bytes from 0x80 up are allowed, so GBK names
    // pass.
    if (name.empty() || name[0] == '.') return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

std::string readWholeFile(std::string_view gbkPath) {
    FILE* file = openFile(gbkPath, "rb");
    if (!file) return std::string();
    std::string bytes;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

std::optional<std::string> readFileStart(std::string_view gbkPath, std::size_t limit) {
    FILE* file = openFile(gbkPath, "rb");
    if (!file) return std::nullopt;
    std::string bytes(limit, '\0');
    // fread stops at limit bytes or end of file and the string shrinks to what arrived; ferror
    // then tells a read error from a short file.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return bytes;
}

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so the loop cannot spin.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

std::string directoryOf(const std::string& fsPath) {
    const std::size_t slash = fsPath.rfind('/');
    // "dir/name" gives "dir", "/name" gives "/", a bare name ".".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : fsPath.substr(0, slash);
}

}  // namespace

namespace {

bool writeWhole(std::string_view gbkPath, std::string_view bytes, bool synced) {
    const std::string fsPath = fsName(gbkPath);
    mode_t mode = 0644;
    struct stat info;
    if (::stat(fsPath.c_str(), &info) == 0) mode = info.st_mode & 07777;
    // A name of its own per writer, so two writers of one file never share
    // (and tear) a temporary file.
    std::string temporary = fsPath + ".tmpXXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp creates the file with mode 0600, hence the fchmod; the data is synced before the
    // rename so the name never points at unwritten bytes.
    bool ok = writeAll(fd, bytes) && ::fchmod(fd, mode) == 0 && (!synced || ::fsync(fd) == 0);
    // close runs even after a failed write, and its own failure fails the whole.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), fsPath.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (!synced) return true;
    // The rename itself must reach the disk too.
    const int dir = ::open(directoryOf(fsPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

bool replaceFileWhole(std::string_view gbkPath, std::string_view bytes) { return writeWhole(gbkPath, bytes, true); }

bool writeFileWhole(std::string_view gbkPath, std::string_view bytes) { return writeWhole(gbkPath, bytes, false); }

bool copyFileWhole(std::string_view fromGbk, std::string_view toGbk) {
    FILE* from = openFile(fromGbk, "rb");
    if (!from) return false;
    std::string bytes;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, from)) > 0) bytes.append(buffer, got);
    const bool read = !std::ferror(from);
    std::fclose(from);
    return read && writeFileWhole(toGbk, bytes);
}
