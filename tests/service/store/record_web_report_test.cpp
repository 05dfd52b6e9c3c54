// Save type 2: each record reported to a web address instead of a database.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/service/store/record_store_fixture.h"
#include "tests/support/test_http_server.h"

using namespace tolvane::store;
using namespace tolvane::workers;

namespace {

using WebReport = RecordStoreTest;

TEST_F(WebReport, SendsOneRequestPerRecord) {
    TestHttpServer server;
    server.reply(200, "ok");
    settings.saveType = 2;
    // Each %s takes one record field, in the order card, time, open kind, device and door.
    settings.saveRecordUrl = server.url("/rec?card=%s&time=%s&open=%s&dev=%s&door=%s");
    // The job sink runs each job immediately, so the requests are on the test server by the time
    // the assertions read them.
    RecordStore s(settings, [](std::unique_ptr<DatabaseJob> job) {
        job->run();
        return true;
    });
    SwipeRecord r = record("123");
    r.openKind = "9";
    r.report.deviceId = "D1";
    r.report.door = "2";
    std::vector<SwipeRecord> batch = {r, record("456")};
    testing::internal::CaptureStdout();
    s.writeBatch(batch);
    // Whatever the batch prints to standard output is captured and discarded.
    testing::internal::GetCapturedStdout();
    std::vector<RecordedRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    // The 14 characters cover "/rec?card=", the three card digits and the following &, so the card
    // fills the first placeholder unchanged.
    EXPECT_EQ(seen[0].target.substr(0, 14), "/rec?card=123&");
    EXPECT_NE(seen[0].target.find("&dev=D1&door=2"), std::string::npos);
    // The first ten characters of the receive-time text are followed by %20, the encoded space.
    EXPECT_NE(seen[0].target.find("&time=" + r.recvTimeText.substr(0, 10) + "%20"), std::string::npos)
        << "spaces and GBK text travel percent-encoded: " << seen[0].target;
    EXPECT_EQ(seen[1].target.substr(0, 14), "/rec?card=456&");
}

}  // namespace
