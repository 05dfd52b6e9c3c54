// The area server's endpoint with real sockets on 127.0.0.1.

#include "service/antipassback/antiback_endpoint.h"

#include <ace/Reactor.h>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "service/protocol/command_frames.h"
#include "service/transport/reactor_thread.h"
#include "tests/service/antipassback/antiback_requests.h"
#include "tests/support/reactor_loop.h"
#include "tests/support/run_folder.h"
#include "tests/support/udp_client.h"

using namespace tolvane::antipassback;
using namespace tolvane::protocol;
using namespace tolvane::transport;

namespace {

using namespace antiback_test;
using std::chrono::milliseconds;

// Runs the area server's endpoint on a real UDP socket and drives it with UdpClient datagrams. The
// fixture creates the endpoint on port 0, reads back the port it got, registers it with the
// reactor for reading, and only then starts the loop. TearDown stops the loop before removing the
// handler and releasing the endpoint, so nothing is dispatched to it while it goes. The first
// settings flag turns the service on.
class AreaServerEndpoint : public ::testing::Test {
protected:
    void open(AntibackSettings settings) {
        // Created with new and handed to EndpointRef::adopt. The fixture keeps only that reference
        // and clears it in TearDown.
        auto* created = new AntibackEndpoint(0, settings, run.path());
        endpoint = EndpointRef::adopt(created);
        ASSERT_TRUE(created->isOpen());
        port = created->localPort();
        ASSERT_EQ(reactor.register_handler(created, ACE_Event_Handler::READ_MASK), 0);
        loop.start();
    }
    void TearDown() override {
        loop.stop();
        if (endpoint.get()) reactor.remove_handler(endpoint.get(), ACE_Event_Handler::READ_MASK);
        endpoint = EndpointRef();
    }

    RunFolder run;
    ReactorLoop loop;
    ACE_Reactor& reactor = loop.reactor();
    EndpointRef endpoint;
    unsigned short port = 0;
};

TEST_F(AreaServerEndpoint, AnswersTheSenderOfEachRequest) {
    open({true, false, false, false});
    UdpClient first, second;
    first.sendTo(port, checkRequest(0, 42, 1));
    auto answer = first.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, buildAntibackAnswerFrame(0xC0, 0, ""));

    // Same card, same direction: the second entry is refused with 11. The answer goes to the
    // second client alone, so the first hears nothing within 200 ms.
    second.sendTo(port, checkRequest(0, 42, 1));
    answer = second.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answerResult(*answer), 11);
    EXPECT_FALSE(first.receive(milliseconds(200)));
}

TEST_F(AreaServerEndpoint, SearchAnswerCarriesTheAddressItArrivedOn) {
    open({true, false, false, false});
    UdpClient tool;
    tool.sendTo(port, requestFrame(0x02, 33));
    auto answer = tool.receive();
    ASSERT_TRUE(answer);
    // 616 bytes of search data framed to 649 bytes. The loopback address sits at data offsets 22,
    // 30, 34 and 158, each shifted by the 32-byte header.
    ASSERT_EQ(answer->size(), 649u);
    for (std::size_t offset : {22u, 30u, 34u, 158u})
        EXPECT_EQ(answer->substr(32 + offset, 4), std::string("\x7F\x00\x00\x01", 4)) << offset;
}

TEST_F(AreaServerEndpoint, DisabledServerAnswersNothing) {
    open({false, false, false, false});
    UdpClient controller;
    for (const std::string& datagram : {checkRequest(0, 42, 1), requestFrame(0x02, 33), requestFrame(0x28, 33)})
        controller.sendTo(port, datagram);
    // Three datagrams from one client give a single log line, because the notice is kept to once a
    // minute per sender.
    EXPECT_FALSE(controller.receive(milliseconds(300)));
    EXPECT_EQ(run.log().count("的搜索/验证请求被忽略。服务未启用\n"), 1);  // one sender
}

}  // namespace
