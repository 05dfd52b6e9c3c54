// The registry with many announced sources on one endpoint: how long a
// heartbeat takes to register its device (moving it off the other keys that
// announced it) and a reply to find its connection, in microseconds.
//   registry_bench [sources]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/transport/address_text.h"
#include "service/transport/stream_manager.h"
#include "tests/support/fake_endpoint.h"
#include "utility/log/run_log.h"

using namespace tolvane::transport;

namespace {

using Clock = std::chrono::steady_clock;

std::string key(int n) { return "127." + std::to_string(n / 60000 + 1) + "." + std::to_string(n / 250 % 240) + "." +
                                std::to_string(n % 250 + 1) + ":5000"; }

template <class Step>
double microsecondsPerCall(int calls, Step step) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) step(i);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
    const int sources = argc > 1 ? std::atoi(argv[1]) : 60000;
    // Each add writes a line; they go nowhere.
    FILE* quiet = std::fopen("/dev/null", "w");
    setConsoleStream(quiet);
    StreamManager& registry = StreamManager::instance();
    EndpointRef endpoint = EndpointRef::adopt(new FakeEndpoint);
    for (int n = 0; n < sources; ++n) {
        registry.add(key(n), endpoint);
        registry.registerDevice(endpoint, key(n), "DEV" + std::to_string(n), "");
    }
    const int calls = 2000;
    const double heartbeat = microsecondsPerCall(calls, [&](int i) {
        const int n = i * 7 % sources;
        registry.registerDevice(endpoint, key(n), "DEV" + std::to_string(n), "");
    });
    ACE_INET_Addr address;
    const double reply = microsecondsPerCall(calls, [&](int i) {
        parseAddressText(key(i * 7 % sources), address);
        registry.findByAddress(address);
    });
    registry.clear();
    setConsoleStream(stdout);
    std::fclose(quiet);
    std::printf("sources=%d heartbeat_us=%.2f reply_lookup_us=%.2f\n", sources, heartbeat, reply);
    return 0;
}
