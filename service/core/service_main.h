#pragma once

namespace tolvane::core {

// The service from start to orderly stop. Returns the process exit code:
// 0 after an orderly shutdown, -1 when a start-up thread cannot be created.
int serviceMain(int argc, char* argv[]);

// The run log, relative to the program directory.
extern const char* const kRunLogPath;

}  // namespace tolvane::core
