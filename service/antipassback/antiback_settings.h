#pragma once

#include <cstddef>
#include <string_view>

#include "utility/config/config_access.h"

namespace tolvane::antipassback {

// The area server's switches, read once when its endpoint is made.
struct AntibackSettings {
    static constexpr std::size_t kDefaultMaxCards = 100000;

    bool enabled = false;         // common/enable-area-server: off, datagrams are only logged
    bool reduceIn = false;        // common/reduce-in: an entry uses up a remaining passage
    bool reduceOut = false;       // common/reduce-out: an exit does
    bool force3ByteCard = false;  // options/force-3byte-card: plain cards keyed "facility,number"
    // common/area-server-max-cards: the most cards held (values below 1 read
    // as the default); see AntibackCardTable for which card makes room.
    std::size_t maxCards = kDefaultMaxCards;
};

AntibackSettings loadAntibackSettings(std::string_view path = kConfigFile);

}  // namespace tolvane::antipassback
