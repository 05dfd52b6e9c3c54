// Arbitrary datagrams from a few sources through the whole receive pass:
// probes, device announcements, counting and hand-over, without sockets.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "service/transport/receive_pass.h"
#include "service/transport/stream_manager.h"
#include "utility/log/run_log.h"

namespace {

class FakeUdpEndpoint : public SocketBase {
public:
    FakeUdpEndpoint() : SocketBase(true, ACE_Time_Value::zero) {}
    int send(const char*, std::size_t length, const ACE_INET_Addr*) override { return static_cast<int>(length); }
    int receiveSome(char*, std::size_t, const ACE_Time_Value&) override { return 0; }
    int receive(char*, std::size_t, const ACE_Time_Value&) override { return 0; }
    std::time_t lastActivity(const std::string&) override { return 0; }
    void touch(const std::string&) override {}
    void afterMessage(const std::string&) override {}
    bool hasRemote(const std::string& remote) override { return ids_.count(remote) != 0; }
    bool hasDevice(const std::string& id) override {
        for (auto& entry : ids_)
            if (entry.second == id) return true;
        return false;
    }
    void setDeviceIds(const std::string& remote, const std::string& id, const std::string&) override { ids_[remote] = id; }
    void forget(const std::string& remote) override {
        ids_.erase(remote);
        buffers_.erase(remote);
    }
    std::string describe() override { return ""; }
    std::string dump() override { return ""; }
    bool hasDeviceAt(const std::string& remote, const std::string& id) override {
        auto it = ids_.find(remote);
        return it != ids_.end() && it->second == id;
    }
    std::string deviceIdOf(const std::string& remote) override { return ids_[remote]; }
    std::shared_ptr<ReceiveBuffer> receiveBufferFor(const std::string& remote) override {
        auto& buffer = buffers_[remote];
        if (!buffer) buffer = std::make_shared<ReceiveBuffer>();
        return buffer;
    }

private:
    std::map<std::string, std::string> ids_;
    std::map<std::string, std::shared_ptr<ReceiveBuffer>> buffers_;
};

class DiscardingSink : public MessageSink {
public:
    void dispatch(std::unique_ptr<QueuedMessage>) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (setConsoleStream(nullptr), true);
    (void)quiet;
    static FakeUdpEndpoint* endpoint = [] {
        auto* created = new FakeUdpEndpoint;  // lives for the whole run
        return created;
    }();
    static DiscardingSink sink;

    // Each datagram: one byte of source number and length, then its bytes.
    std::size_t at = 0;
    while (at < size) {
        const unsigned source = data[at] & 3;
        const std::size_t length = std::min<std::size_t>(size - at - 1, 1 + (data[at] >> 2) * 8);
        ++at;
        const std::string sourceText = "127.0.0." + std::to_string(source + 1) + ":5000";
        ACE_INET_Addr address(5000, "127.0.0.1");
        endpoint->receiveBufferFor(sourceText)->append(
            std::string_view(reinterpret_cast<const char*>(data) + at, length));
        runReceivePass(*endpoint, sourceText, address, &sink);
        at += length;
    }
    StreamManager::instance().clear();
    return 0;
}
