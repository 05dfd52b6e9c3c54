/*
 * Reads the area server's switches from the configuration file, treating any nonzero integer as
 * on.
 */
#include "service/antipassback/antiback_settings.h"

namespace tolvane::antipassback {

AntibackSettings loadAntibackSettings(std::string_view path) {
    AntibackSettings s;
    s.enabled = readInt("common", "enable-area-server", 0, path) != 0;
    s.reduceIn = readInt("common", "reduce-in", 0, path) != 0;
    s.reduceOut = readInt("common", "reduce-out", 0, path) != 0;
    s.force3ByteCard = readInt("options", "force-3byte-card", 0, path) != 0;
    const int maxCards = readInt("common", "area-server-max-cards", static_cast<int>(s.maxCards), path);
    // A value below 1 keeps the default; for example 0 or -5 leaves 100000.
    if (maxCards >= 1) s.maxCards = static_cast<std::size_t>(maxCards);
    return s;
}

}  // namespace tolvane::antipassback
