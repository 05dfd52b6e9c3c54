/*
 * For the object's life, console output goes to a temporary file and the run log goes to `path`.
 * The destructor closes the log before putting stdout back.
 */
#include "tests/support/log_capture.h"

#include "tests/support/temp_dir.h"
#include "utility/log/run_log.h"

LogCapture::LogCapture(std::string path) : path_(std::move(path)), console_(std::tmpfile()) {
    setConsoleStream(console_);
    openLog(path_);
}

LogCapture::~LogCapture() {
    closeLog();
    setConsoleStream(stdout);
    if (console_) std::fclose(console_);
}

std::string LogCapture::text() const { return readFileBytes(path_); }

int LogCapture::count(const std::string& needle) const {
    const std::string log = text();
    int n = 0;
    // The search resumes one byte past each match, so overlapping matches count: "aa" in "aaa"
    // gives 2.
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
}
