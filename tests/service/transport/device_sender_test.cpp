#include "service/transport/device_sender.h"

#include <gtest/gtest.h>

#include "service/protocol/command_frames.h"
#include "service/transport/stream_manager.h"
#include "tests/support/udp_client.h"

using namespace tolvane::protocol;
using namespace tolvane::transport;

namespace {

using std::chrono::milliseconds;

ACE_INET_Addr loopback(unsigned short port) { return ACE_INET_Addr(port, "127.0.0.1"); }

TEST(SendToDevice, RoutesWithoutARegisteredEndpoint) {
    StreamManager::instance().clear();
    UdpClient device;
    const std::string frame = buildCheckAnswerFrame();

    // 0: only a registered endpoint may carry it
    EXPECT_EQ(sendToDevice(frame, loopback(device.port()), kRouteRegistered, 65534), -1);
    EXPECT_FALSE(device.receive(milliseconds(100)).has_value());

    // 1: to the device's IP at the admin port
    EXPECT_EQ(sendToDevice(frame, loopback(1), kRouteAdminPort, device.port()), static_cast<int>(frame.size()));
    EXPECT_EQ(device.receive(), frame);

    // 2: falls back to a direct send to the address itself
    EXPECT_EQ(sendToDevice(frame, loopback(device.port()), kRouteRegisteredOrDirect, 1),
              static_cast<int>(frame.size()));
    EXPECT_EQ(device.receive(), frame);

    // 3 (no pipe yet) and unknown routes drop the frame
    EXPECT_EQ(sendToDevice(frame, loopback(device.port()), kRoutePipe, device.port()), -1);
    EXPECT_EQ(sendToDevice(frame, loopback(device.port()), 9, device.port()), -1);
    EXPECT_FALSE(device.receive(milliseconds(100)).has_value());
}

TEST(SendToDevice, OlderFormatRepliesGoToTheAdminPort) {
    UdpClient admin;
    ReplyTarget target;
    target.address = loopback(1);  // nobody listens on the source port
    target.route = kRouteRegisteredOrDirect;
    target.adminPort = admin.port();
    target.devVersion = 0;
    EXPECT_GT(sendDoorOpen(target, 0, 3000), 0);
    EXPECT_EQ(admin.receive(), buildDoorOpenFrame(0, 3000, 0));
    EXPECT_GT(sendRecordAck(target, 0x56, 1, "x"), 0);
    EXPECT_EQ(admin.receive(), buildRecordAckFrame(0x56, 1, "x", 0));
    EXPECT_EQ(sendTime(target), -1) << "the older format has no time frame";
}

}  // namespace
