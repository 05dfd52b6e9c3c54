#pragma once

#include <ctime>

// Removes every registered device that sent nothing for `timeoutSeconds`,
// then logs the registry dump.
void maintainSockets(int timeoutSeconds, std::time_t now);
