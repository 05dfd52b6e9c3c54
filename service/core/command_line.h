#pragma once
// What the command line asks for. Any argument other than these two turns
// on verbose logging and runs the service, as sites' start scripts expect.

#include <string>

namespace tolvane::core {

enum class CommandLineRequest { Run, Help, Version };

CommandLineRequest commandLineRequest(int argc, const char* const argv[]);

// The texts --help and --version print (GBK, as every text of the service).
std::string helpText();
std::string versionText();

}  // namespace tolvane::core
