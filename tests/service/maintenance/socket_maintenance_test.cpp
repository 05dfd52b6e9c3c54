#include "service/maintenance/socket_maintenance.h"

#include <gtest/gtest.h>
#include <map>

#include "service/transport/stream_manager.h"
#include "tests/support/temp_dir.h"
#include "utility/log/run_log.h"

namespace {

// An endpoint whose sources were last heard at given times.
class QuietEndpoint : public SocketBase {
public:
    QuietEndpoint() : SocketBase(true, ACE_Time_Value::zero) {}
    std::map<std::string, std::time_t> heard;
    int send(const char*, std::size_t n, const ACE_INET_Addr*) override { return static_cast<int>(n); }
    int receiveSome(char*, std::size_t, const ACE_Time_Value&) override { return 0; }
    int receive(char*, std::size_t, const ACE_Time_Value&) override { return 0; }
    std::time_t lastActivity(const std::string& remote) override { return heard[remote]; }
    void touch(const std::string&) override {}
    void afterMessage(const std::string&) override {}
    bool hasRemote(const std::string& remote) override { return heard.count(remote) != 0; }
    bool hasDevice(const std::string&) override { return false; }
    void setDeviceIds(const std::string&, const std::string&, const std::string&) override {}
    void forget(const std::string& remote) override { heard.erase(remote); }
    std::string describe() override { return ""; }
    std::string dump() override { return ""; }
    bool hasDeviceAt(const std::string&, const std::string&) override { return false; }
    std::string deviceIdOf(const std::string&) override { return ""; }
    std::shared_ptr<ReceiveBuffer> receiveBufferFor(const std::string&) override {
        return std::make_shared<ReceiveBuffer>();
    }
};

TEST(SocketMaintenance, SilentDevicesAreDropped) {
    TempDir dir;
    FILE* console = std::tmpfile();
    setConsoleStream(console);
    openLog(dir.file("log.txt"));
    StreamManager& registry = StreamManager::instance();
    registry.clear();
    EndpointRef endpoint = EndpointRef::adopt(new QuietEndpoint);
    auto* quiet = static_cast<QuietEndpoint*>(endpoint.get());
    const std::time_t now = 1000000;
    quiet->heard = {{"10.0.0.1:1", now - 301}, {"10.0.0.2:1", now - 299}};
    registry.add("10.0.0.1:1", endpoint);
    registry.add("10.0.0.2:1", endpoint);

    maintainSockets(0, now);
    EXPECT_TRUE(registry.contains("10.0.0.1:1")) << "a time-out of 0 removes nothing";
    maintainSockets(300, now);
    EXPECT_FALSE(registry.contains("10.0.0.1:1"));
    EXPECT_TRUE(registry.contains("10.0.0.2:1"));
    closeLog();
    setConsoleStream(stdout);
    std::fclose(console);
    const std::string log = readFileBytes(dir.file("log.txt"));
    EXPECT_NE(log.find("来自 10.0.0.1:1 的设备指定时间内未收到数据\n"), std::string::npos);
    EXPECT_NE(log.find("managedKey=10.0.0.2:1\n"), std::string::npos);
    registry.clear();
}

}  // namespace
