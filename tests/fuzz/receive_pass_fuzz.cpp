// Arbitrary datagrams from a few sources through the whole receive pass:
// probes, device announcements, counting and hand-over, without sockets.

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/transport/receive_pass.h"
#include "service/transport/stream_manager.h"
#include "tests/support/fake_endpoint.h"
#include "utility/log/run_log.h"

using namespace tolvane::transport;

namespace {

class DiscardingSink : public MessageSink {
public:
    void dispatch(std::unique_ptr<QueuedMessage>) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (setConsoleStream(nullptr), true);
    (void)quiet;
    static FakeEndpoint* endpoint = new FakeEndpoint;  // lives for the whole run
    static DiscardingSink sink;

    // Each datagram: one byte of source number and length, then its bytes.
    std::size_t at = 0;
    while (at < size) {
        const unsigned source = data[at] & 3;
        const std::size_t length = std::min<std::size_t>(size - at - 1, 1 + (data[at] >> 2) * 8);
        ++at;
        const std::string sourceText = "127.0.0." + std::to_string(source + 1) + ":5000";
        ACE_INET_Addr address(5000, "127.0.0.1");
        endpoint->appendReceived(sourceText, std::string_view(reinterpret_cast<const char*>(data) + at, length));
        runReceivePass(*endpoint, sourceText, address, &sink, ReceiveSettings{});
        at += length;
    }
    StreamManager::instance().clear();
    return 0;
}
