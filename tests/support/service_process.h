#pragma once
// A real tolvane process in a run folder of its own, for tests that watch the
// service from outside: its log, its console and how it ends.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

// The configuration text with the web console's shipped port (8480) turned
// to 0 (off): tests run side by side and must not share a port.
std::string withoutConsole(std::string config);

// The shipped config.ini of `sourceDir` serving on `port`, without the
// anti-passback port and the web console, with `key=value` lines replacing the shipped ones.
std::string shippedServiceConfig(const std::string& sourceDir, unsigned short port,
                                 const std::vector<std::pair<std::string, std::string>>& values = {});

class ServiceProcess {
public:
    // Copies the binary into a fresh run folder and writes `configIni` there.
    ServiceProcess(const std::string& binary, const std::string& configIni);
    ~ServiceProcess();  // kills a process still running

    void start(const std::vector<std::string>& arguments = {});
    void signal(int number);

    // Waits until the run log (GBK) contains `text`.
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout);

    // Wait status once the process ended within `timeout`, nothing otherwise.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    std::string logText() const;
    // Resident memory of the running process in KiB (VmRSS), 0 when unknown.
    long residentKib() const;
    std::string consoleText() const;
    const TempDir& folder() const { return dir_; }

private:
    std::string logPath() const;

    TempDir dir_;
    std::string binary_;
    int pid_ = -1;
};
