/*
 * Runs a command through popen with standard error merged into the pipe, reads to end of file, and
 * turns pclose's wait status into an exit code.
 */
#include "tests/support/program_output.h"

#include <cstdio>
#include <sys/wait.h>

std::pair<std::string, int> runCommand(const std::string& commandLine) {
    FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe) return {"cannot run " + commandLine, -1};
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}
