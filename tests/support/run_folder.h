#pragma once
// A test's own run folder: a fresh temporary folder made the working
// directory, as the service does with its executable's folder, and the run
// log written to log.txt in it. At the end the log is closed, the previous
// working directory comes back and the folder is removed.

#include <filesystem>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

class RunFolder : public TempDir {
public:
    RunFolder();

    LogCapture& log() { return log_; }
    std::string logText() const { return log_.text(); }

private:
    struct Entered {
        explicit Entered(const std::string& folder);
        ~Entered();
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;
        std::filesystem::path previous;
    };
    // Declared before the log, so the log is closed before the folder is left.
    Entered entered_;
    LogCapture log_;
};
