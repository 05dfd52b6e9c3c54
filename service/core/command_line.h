#pragma once
// What the command line asks for. Any argument other than these turns on
// verbose logging and runs the service, as sites' start scripts expect.

#include <optional>
#include <string>

namespace tolvane::core {

enum class CommandLineRequest { Run, Help, Version, WebUser, Invalid };

CommandLineRequest commandLineRequest(int argc, const char* const argv[]);

// --web-user NAME [--role viewer|operator]: the console account to set.
struct WebUserArguments {
    std::string name;
    std::string role = "viewer";
};
// Nothing when the command line is no well-formed --web-user request.
std::optional<WebUserArguments> webUserArguments(int argc, const char* const argv[]);

// The texts --help and --version print (GBK, as every text of the service).
std::string helpText();
std::string versionText();

}  // namespace tolvane::core
