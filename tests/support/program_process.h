#pragma once
// Any program of the build started for a test, its standard output in a file
// of a folder the test chooses (standard error beside it, ".err"), so that
// several copies can run in one folder. A process still running when the
// object goes is killed.

#include <chrono>
#include <optional>
#include <string>

class ProgramProcess {
public:
    // Starts `binary` with no arguments in `folder`; throws when it cannot.
    ProgramProcess(const std::string& binary, const std::string& folder, const std::string& outputName);
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    int pid() const { return pid_; }
    void signal(int number);

    // Wait status once the process ended within `timeout`, nothing otherwise.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    // What it wrote to standard output so far.
    std::string output() const;

private:
    std::string outputPath_;
    int pid_ = -1;
};
