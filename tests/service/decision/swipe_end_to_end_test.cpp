// A real tolvane on the shipped SQLite configuration, driven over UDP.

#include <csignal>
#include <filesystem>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

#include "service/protocol/command_frames.h"
#include "tests/support/service_process.h"
#include "tests/support/udp_client.h"
#include "utility/db/db_connection.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

using namespace tolvane::protocol;

namespace {

using std::chrono::milliseconds;

// One stored record as read back: card number, result text and open kind, each taken as text.
struct StoredRow {
    std::string card, result, openKind;
};

// Reads every row of the service's SQLite file, ordered by id so that index 0 is the first record
// the service stored.
std::vector<StoredRow> storedRows(const ServiceProcess& service) {
    DbConnection connection;
    connection.open("Driver=SQLite3;Database=" + service.folder().file("data/records.db"), true);
    DbStream query(connection, "SELECT card_no, result_text, open_kind FROM records ORDER BY id");
    std::vector<StoredRow> rows;
    // Each extraction takes the three selected columns of one row; the loop ends when the stream
    // reports no more rows.
    while (!query.eof()) {
        StoredRow row;
        query >> row.card >> row.result >> row.openKind;
        rows.push_back(row);
    }
    return rows;
}

// Builds an acknowledgement for `number` locally and keeps only bytes 28 to 35, so a received
// frame can be compared without the part that varies from frame to frame.
std::string ackFor(std::uint32_t number) {
    std::string frame = buildSyncAckFrame(number);
    return frame.substr(28, 8);  // command, 0, length, the number (the sequence differs)
}

// Three datagrams: a stored and acknowledged swipe, a stored swipe without the trailing number,
// and a 7-digit card number that is refused, logged, kept as a bad package and never acknowledged.
TEST(SwipeEndToEnd, DefaultsStoreAcknowledgeAndRefuseShortNumbers) {
    const unsigned short port = freeUdpPort();
    ServiceProcess service(TOLVANE_BINARY, shippedServiceConfig(SOURCE_DIR, port));
    service.start();
    // Nothing is sent until the service logs that startup has finished.
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));

    UdpClient controller;
    controller.sendTo(port, "12345678|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||77");
    // Each received swipe is answered first with the single byte 0xCA; the 37-byte acknowledgement
    // arrives as a second datagram.
    EXPECT_EQ(controller.receive(), "\xCA");
    auto ack = controller.receive();
    ASSERT_TRUE(ack.has_value()) << gbkToUtf8(service.logText());
    ASSERT_EQ(ack->size(), 37u);
    EXPECT_EQ(ack->substr(28, 8), ackFor(77));

    controller.sendTo(port, "87654321|1|DEV01|0|2026-12-12 09:00:01|1|1|1");
    controller.sendTo(port, "7654321|1|DEV01|4|2026-12-12 09:00:02|1|1|1||||||||78");
    // Waiting for the refusal line ensures the service has handled the third datagram before the
    // absence of an acknowledgement is checked.
    ASSERT_TRUE(service.waitForLog("ERROR：忽略长度小于8字节的消息[卡号<8]\n", milliseconds(3000)));
    EXPECT_FALSE(controller.receive(milliseconds(300)).has_value()) << "no acknowledgement for a refused number";

    // The database is read only after the process has exited, so the check sees what shutdown left
    // behind.
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit(milliseconds(5000)).has_value());
    std::vector<StoredRow> rows = storedRows(service);
    ASSERT_EQ(rows.size(), 2u) << gbkToUtf8(service.logText());
    EXPECT_EQ(rows[0].card, "12345678");
    EXPECT_EQ(rows[0].result, "无");
    EXPECT_EQ(rows[0].openKind, "9");
    EXPECT_EQ(rows[1].card, "87654321");
    EXPECT_EQ(rows[1].openKind, "0");

    // The refused message is expected as a file in the xml folder whose name contains
    // "-bad(idsize).bin".
    bool badPackage = false;
    for (auto& entry : std::filesystem::directory_iterator(service.folder().file("xml")))
        badPackage = badPackage || entry.path().filename().string().find("-bad(idsize).bin") != std::string::npos;
    EXPECT_TRUE(badPackage);
}

// With ic-proc-mode set to 3, the swipe is still answered with 0xCA, but no record is stored and
// no acknowledgement follows.
TEST(SwipeEndToEnd, RecordsThatAreNotStoredAreNotAcknowledged) {
    const unsigned short port = freeUdpPort();
    ServiceProcess service(TOLVANE_BINARY, shippedServiceConfig(SOURCE_DIR, port, {{"ic-proc-mode", "3"}}));
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));
    UdpClient controller;
    controller.sendTo(port, "12345678|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||77");
    EXPECT_EQ(controller.receive(), "\xCA");
    // The separator line marks the end of the service's handling of the message, so the 300 ms
    // silence check that follows is meaningful.
    ASSERT_TRUE(service.waitForLog("-----------------------------------------------------------\n\n", milliseconds(3000)));
    EXPECT_FALSE(controller.receive(milliseconds(300)).has_value());
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit(milliseconds(5000)).has_value());
    EXPECT_TRUE(storedRows(service).empty());
}

}  // namespace
