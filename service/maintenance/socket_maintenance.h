#pragma once

#include <ctime>

namespace tolvane::maintenance {

// Removes every registered device that sent nothing for `timeoutSeconds`,
// then logs the registry dump; when some went, freed heap goes back to the
// system. Runs on the maintenance thread over a copy of
// the registry, so no registry lock is held while it asks endpoints or logs.
void maintainSockets(int timeoutSeconds, std::time_t now);

}  // namespace tolvane::maintenance
