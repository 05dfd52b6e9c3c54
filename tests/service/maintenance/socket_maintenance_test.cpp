/*
 * Checks that maintainSockets drops registered devices not heard from within the time-out and logs
 * each drop. It also checks that a sweep which drops nothing leaves no empty entry in the log.
 * Console output goes to a temporary file and the log to the test's own folder. The process-wide
 * StreamManager is cleared before and after, so other tests find it empty.
 */
#include "service/maintenance/socket_maintenance.h"

#include <gtest/gtest.h>

#include "service/transport/stream_manager.h"
#include "tests/support/fake_endpoint.h"
#include "tests/support/temp_dir.h"
#include "utility/log/run_log.h"

using namespace tolvane::maintenance;
using namespace tolvane::transport;

namespace {

TEST(SocketMaintenance, SilentDevicesAreDropped) {
    TempDir dir;
    FILE* console = std::tmpfile();
    setConsoleStream(console);
    openLog(dir.file("log.txt"));
    StreamManager& registry = StreamManager::instance();
    registry.clear();
    // One endpoint under two keys; its heard map gives each key its own last time heard.
    EndpointRef endpoint = EndpointRef::adopt(new FakeEndpoint);
    auto* quiet = static_cast<FakeEndpoint*>(endpoint.get());
    const std::time_t now = 1000000;
    quiet->heard = {{"10.0.0.1:1", now - 301}, {"10.0.0.2:1", now - 299}};
    registry.add("10.0.0.1:1", endpoint);
    registry.add("10.0.0.2:1", endpoint);

    maintainSockets(0, now);
    EXPECT_TRUE(registry.contains("10.0.0.1:1")) << "a time-out of 0 removes nothing";
    // The keys were heard 301 s and 299 s ago, so a time-out of 300 drops only the first. Ten
    // seconds later the second is 309 s old and goes too.
    maintainSockets(300, now);
    EXPECT_FALSE(registry.contains("10.0.0.1:1"));
    EXPECT_TRUE(registry.contains("10.0.0.2:1"));
    maintainSockets(300, now + 10);
    EXPECT_FALSE(registry.contains("10.0.0.2:1"));
    logLine("下一行\n");
    closeLog();
    setConsoleStream(stdout);
    std::fclose(console);
    const std::string log = readFileBytes(dir.file("log.txt"));
    EXPECT_NE(log.find("来自 10.0.0.1:1 的设备指定时间内未收到数据\n"), std::string::npos);
    EXPECT_NE(log.find("managedKey=10.0.0.2:1\n"), std::string::npos);
    // The sweep that leaves no source logs no empty dump in front of the next line.
    const std::size_t next = log.find("下一行\n");
    ASSERT_NE(next, std::string::npos);
    const std::size_t lineStart = log.rfind('\n', next) + 1;
    const std::string line = log.substr(lineStart, next - lineStart);
    // find and rfind agree only when " [" appears at most once in the line before the marker.
    EXPECT_EQ(line.find(" ["), line.rfind(" [")) << line;
    registry.clear();
}

}  // namespace
