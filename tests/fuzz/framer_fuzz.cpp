// Arbitrary bytes, fed in arbitrary pieces, through the framer of both
// transports: it must never read outside the buffer nor loop forever.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/protocol/frame_splitter.h"

using namespace tolvane::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool isUdp = data[0] & 1;
    const std::size_t piece = 1 + (data[0] >> 1);  // 1..128 bytes per read
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    ReceiveBuffer buffer;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        buffer.append(bytes.substr(at, piece));
        for (int steps = 0; steps < 20000; ++steps) {
            FrameStep step = takeFrame(buffer, isUdp);
            if (step.kind == FrameStep::Empty || step.kind == FrameStep::NeedMore) break;
            if (step.kind == FrameStep::Probe) continue;
            if (step.kind == FrameStep::Message && step.bytes.empty()) __builtin_trap();
        }
    }
    return 0;
}
