#include "service/core/debug_settings.h"

bool eventLoopStallRequested(std::string_view path) { return readInt("debug", "stall-event-loop", 0, path) == 1; }
