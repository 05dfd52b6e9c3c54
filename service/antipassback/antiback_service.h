#pragma once
// What the area server does with one datagram on the anti-passback port:
// the check, and the few controller commands configuration tools send it.
// Without sockets, so the whole behaviour is tested with plain bytes.
//
// Not thread-safe: the endpoint's mutex serialises the calls, which keeps a
// card's read, decision and write together. A check changes the cards in
// memory only; they reach the files in batches (AntibackFiles). An add or a
// delete is answered once its change is on disk.

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "service/antipassback/antiback_settings.h"
#include "service/antipassback/antiback_state.h"
#include "service/antipassback/per_source_throttle.h"
#include "utility/log/log_throttle.h"

namespace tolvane::antipassback {

class AntibackService {
public:
    using Address = std::array<std::uint8_t, 4>;

    AntibackService(AntibackSettings settings, std::string folder = ".",
                    std::chrono::milliseconds batchInterval = AntibackFiles::kBatchInterval)
        : settings_(settings), files_(std::move(folder), settings.maxCards, batchInterval) {}

    // The answer to send back to the sender; empty for none. `arrivedOn` is
    // the local IPv4 address the datagram came in on, when known.
    std::string handle(std::string_view datagram, const std::string& sourceText,
                       const std::optional<Address>& arrivedOn, std::time_t now);

private:
    std::string check(const PassageRequest& request);
    std::string search(const std::optional<Address>& arrivedOn);
    std::string saveConfig(std::string_view datagram);
    std::string addRight(std::string_view datagram);
    std::string deleteRight(std::string_view datagram);
    std::string getTime(std::time_t now);

    const AntibackSettings settings_;
    AntibackFiles files_;
    LogThrottle checkWriteComplaints_;
    PerSourceThrottle ignoredSenders_;  // while disabled: each sender logged once a minute
};

}  // namespace tolvane::antipassback
