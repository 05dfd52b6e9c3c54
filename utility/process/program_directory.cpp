/*
 * Finds the running executable's directory once, from /proc/self/exe, and keeps it as GBK text;
 * enterProgramDirectory changes into it.
 */
#include "utility/process/program_directory.h"

#include <climits>
#include <unistd.h>

#include "utility/text/charset.h"
#include "utility/text/file_name.h"

namespace {

std::string findProgramDirectory() {
    char path[PATH_MAX];
    // readlink writes no terminator; the length n is used instead.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "unknown";
    std::string exe(path, static_cast<std::size_t>(n));
    std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return "unknown";
    // "/opt/svc/run" gives "/opt/svc", and "/run" gives "/".
    std::string directory = slash == 0 ? std::string("/") : exe.substr(0, slash);
    auto gbk = convertCharset(directory, "UTF-8", "GBK", InvalidInput::Fail);
    // When the UTF-8 to GBK conversion fails, the unconverted bytes are kept.
    return gbk ? *gbk : directory;
}

}  // namespace

const std::string& programDirectory() {
    // Worked out on the first call only; later calls return the same string.
    static const std::string directory = findProgramDirectory();
    return directory;
}

bool enterProgramDirectory() { return ::chdir(fsName(programDirectory()).c_str()) == 0; }
