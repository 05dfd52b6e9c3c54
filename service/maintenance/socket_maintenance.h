#pragma once

#include <ctime>

// Whether a wait of L one-second rounds after cycle c has a round i with
// (i + L*c) divisible by I.
bool socketMaintenanceDue(int listInterval, int maintainInterval, int cycle);

// Removes every registered device that sent nothing for `timeoutSeconds`,
// then logs the registry dump.
void maintainSockets(int timeoutSeconds, std::time_t now);
