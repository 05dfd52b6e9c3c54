#pragma once

#include <string>
#include <utility>

// Runs a shell command line and returns what it printed on standard output
// and error, and its exit code (-1 when it did not exit normally).
std::pair<std::string, int> runCommand(const std::string& commandLine);
