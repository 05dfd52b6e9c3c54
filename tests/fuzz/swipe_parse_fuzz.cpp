// Arbitrary bodies through the swipe parse, as text and as identity blocks,
// with and without the HTTP flag and in the special-id form.

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/messages/swipe_parse.h"
#include "utility/log/run_log.h"

using namespace tolvane::messages;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (setConsoleStream(nullptr), true);
    (void)quiet;
    if (size == 0) return 0;
    NoPersonLookup lookup;
    SwipeParseSettings settings;
    settings.specialId = (data[0] & 1) != 0;
    settings.multiBlockId = (data[0] & 2) != 0;
    settings.birthdayAsOrg = (data[0] & 4) != 0;
    const bool viaHttp = (data[0] & 8) != 0;
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Short inputs also go through the identity-block path, padded to its size.
    if ((data[0] & 16) != 0 && body.size() < 1294) body.resize(1294 + (data[0] >> 5) * 100, ' ');
    SwipeRecord record = parseSwipe(body, "127.0.0.1:5000", lookup, viaHttp, settings);
    (void)record.renderText();
    return 0;
}
