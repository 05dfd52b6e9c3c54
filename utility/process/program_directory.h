#pragma once

#include <string>

// Directory of the running executable (GBK text, "/" separators, no trailing
// "/"); "unknown" when it cannot be found.
const std::string& programDirectory();

// Makes the program directory the current directory, so that every relative
// path of the programs resolves against it. Returns false on failure.
bool enterProgramDirectory();
