/*
 * Only the exact value 1 stalls the loop, and the key is reread on every call.
 */
#include "service/core/debug_settings.h"

namespace tolvane::core {

bool eventLoopStallRequested(std::string_view path) { return readInt("debug", "stall-event-loop", 0, path) == 1; }

}  // namespace tolvane::core
