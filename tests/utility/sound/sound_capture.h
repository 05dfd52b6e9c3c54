#pragma once

#include <string>

// Where the redirected default device writes what it played.
extern std::string capturedSoundPath;
