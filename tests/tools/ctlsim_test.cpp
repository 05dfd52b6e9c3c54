// ctlsim's answer checks, and ctlsim driving a real tolvane end to end.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "service/protocol/command_frames.h"
#include "tests/support/service_process.h"
#include "tests/support/udp_client.h"
#include "tools/ctlsim/answer_check.h"
#include "utility/db/db_connection.h"
#include "utility/text/charset.h"

namespace {

using std::chrono::milliseconds;

TEST(CtlsimAnswers, FramesAreCheckedWhole) {
    std::string ack = buildSyncAckFrame(77);
    Answer good = checkAnswer(ack);
    EXPECT_EQ(good.kind, Answer::Frame);
    EXPECT_EQ(good.command, 0x4A);
    EXPECT_EQ(good.value, 77u);
    EXPECT_TRUE(good.problem.empty());

    std::tm when{};
    EXPECT_TRUE(checkAnswer(buildTimeFrame(when, 1)).problem.empty()) << "the time frame's odd length field";

    struct Case {
        std::string bytes;
        const char* problem;
    } cases[] = {
        {ack.substr(0, 36), "length field does not match the frame size"},
        {ack.substr(0, 36) + char(ack.back() + 1), "bad checksum"},
        {std::string(40, '\x11'), "preamble is not 16 x 0x55"},
        {"\x01", "unknown single byte"},
    };
    for (const Case& c : cases) EXPECT_EQ(checkAnswer(c.bytes).problem, c.problem);
    EXPECT_EQ(checkAnswer("\xCA").kind, Answer::Greeting);
    EXPECT_EQ(checkAnswer("\xCB").kind, Answer::ProbeRightsPending);
}

// Runs ctlsim and returns its output and exit code.
std::pair<std::string, int> ctlsim(const std::string& arguments) {
    FILE* pipe = ::popen((std::string(CTLSIM_BINARY) + " " + arguments + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = ::pclose(pipe);
    return {output, WEXITSTATUS(status)};
}

TEST(CtlsimEndToEnd, EveryAcknowledgedSwipeIsStored) {
    EXPECT_NE(ctlsim("--help").first.find("load --controllers N"), std::string::npos);

    const unsigned short port = freeUdpPort();
    ServiceProcess service(TOLVANE_BINARY, shippedServiceConfig(SOURCE_DIR, port));
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));
    const std::string target = "--port " + std::to_string(port) + " --wait 500 ";

    auto [probe, probeCode] = ctlsim(target + "probe");
    EXPECT_EQ(probeCode, 0) << probe;
    EXPECT_NE(probe.find("got:  probe answer 0xC9"), std::string::npos) << probe;

    auto [swipe, swipeCode] = ctlsim(target + "swipe --card 30000001 --record 41");
    EXPECT_EQ(swipeCode, 0) << swipe;
    EXPECT_NE(swipe.find("acknowledges record 41"), std::string::npos) << swipe;

    auto [id, idCode] = ctlsim(target + "idcard --number 110101199003071234 --name " + gbkToUtf8("张三") + " --record 42");
    EXPECT_EQ(idCode, 0) << id;

    auto [heartbeat, heartbeatCode] = ctlsim(target + "heartbeat --device DEV42");
    EXPECT_EQ(heartbeatCode, 0) << heartbeat;

    auto [reports, reportsCode] = ctlsim(target + "report --kind all --card 45000000 --number 110101198001010012");
    EXPECT_EQ(reportsCode, 0) << reports;

    // Uploaded records arrive while controllers swipe.
    std::vector<std::string> uploaded;
    std::thread uploads([&] {
        for (int i = 1; i <= 20; ++i) {
            const std::string card = std::to_string(46000000 + i);
            auto [report, reportCode] = ctlsim(target + "report --kind 2 --flag " + std::to_string(i) + " --card " + card);
            if (reportCode == 0) uploaded.push_back(card);
        }
    });
    const std::string acked = service.folder().file("acked.txt");
    auto [load, loadCode] = ctlsim(target + "load --controllers 4 --rate 300 --seconds 2 --acked-file " + acked);
    uploads.join();
    EXPECT_EQ(uploaded.size(), 20u);
    EXPECT_EQ(loadCode, 0) << load;
    EXPECT_NE(load.find("summary sent=600 acked=600 lost=0 wrong=0"), std::string::npos) << load;

    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit(milliseconds(10000)).has_value());

    std::multiset<std::string> stored;
    DbConnection connection;
    connection.open("Driver=SQLite3;Database=" + service.folder().file("data/records.db"), true);
    DbStream query(connection, "SELECT card_no FROM records");
    while (!query.eof()) {
        std::string card;
        query >> card;
        stored.insert(card);
    }
    std::ifstream ackedCards(acked);
    int checked = 0;
    for (std::string card; std::getline(ackedCards, card); ++checked)
        EXPECT_TRUE(stored.count(card)) << "acknowledged but not stored: " << card;
    EXPECT_EQ(checked, 600);
    EXPECT_TRUE(stored.count("30000001"));
    EXPECT_TRUE(stored.count("110101199003071234"));
    for (const std::string& card : uploaded) EXPECT_EQ(stored.count(card), 1u) << "uploaded " << card;
    EXPECT_EQ(stored.count("45000000"), 1u) << "kind 2 of every kind";
    EXPECT_EQ(stored.count("110101198001010012"), 1u) << "kind 3 of every kind";
    const std::string log = service.logText();
    EXPECT_NE(log.find("连接检查：S1|b|c|d|e|DEV42|"), std::string::npos);
    EXPECT_NE(log.find("设备授时请求："), std::string::npos);
}

}  // namespace
