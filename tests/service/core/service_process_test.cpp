// The service as a process: start-up, the run log, and the orderly stop.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

#include "service/protocol/envelope.h"
#include "utility/db/db_connection.h"
#include "tests/support/program_output.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_client.h"
#include "utility/text/charset.h"

using namespace tolvane::protocol;

namespace {

using std::chrono::milliseconds;

// Both ports are given as 0 rather than left out, so these runs do not rely on the default ports
// 50000 and 65534 being free.
const char* const kQuietConfig = "[net]\nport=0\nantiback-service-port=0\n";

// When the needle is missing, this records a failure and returns npos. Every later search started
// from npos also finds nothing, so one missing line makes the rest of the chain fail too.
std::size_t positionOf(const std::string& text, const std::string& needle, std::size_t from = 0) {
    std::size_t at = text.find(needle, from);
    EXPECT_NE(at, std::string::npos) << "missing: " << gbkToUtf8(needle);
    return at;
}

// --help and --version answer and end; they used to start the service (in
// verbose mode, as any argument does).
TEST(ServiceProcess, HelpAndVersionPrintAndEndWithoutStarting) {
    // The copy runs from /, but the checks look for the log folder and lock file beside the copy
    // in dir, where a start would create them.
    TempDir dir;
    const std::string binary = dir.file("tolvane");
    std::filesystem::copy_file(TOLVANE_BINARY, binary);
    const struct {
        const char* argument;
        const char* says;  // UTF-8, as the console gets it
    } cases[] = {
        {"--help", "\xE7\x94\xA8\xE6\xB3\x95"},  // 用法
        {"-h", "--version"},
        {"--version", "tolvane 1.0."},
    };
    for (const auto& c : cases) {
        // The 2>&1 merges stderr into the output, so the text is found whichever stream the
        // program prints it on.
        const auto [output, code] = runCommand("cd / && " + binary + " " + c.argument + " 2>&1");
        EXPECT_EQ(code, 0) << c.argument;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.argument << ": " << output;
        EXPECT_FALSE(std::filesystem::exists(dir.file("log"))) << c.argument << " started the service";
        EXPECT_FALSE(std::filesystem::exists(dir.file("tolvane.lock"))) << c.argument;
    }
}

TEST(ServiceProcess, StartsAndStopsInOrderOnExitSignals) {
    // Each exit signal gets a fresh service. For SIGINT, SIGTERM and SIGHUP alike, the stop must
    // finish within three seconds with exit status 0.
    for (int exitSignal : {SIGINT, SIGTERM, SIGHUP}) {
        ServiceProcess service(TOLVANE_BINARY, kQuietConfig);
        service.start();
        ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000))) << gbkToUtf8(service.logText());

        service.signal(exitSignal);
        auto status = service.waitForExit(milliseconds(3000));
        ASSERT_TRUE(status.has_value()) << "still running after signal " << exitSignal;
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);

        const std::string log = service.logText();
        // Each search starts from the previous hit, so a milestone logged out of order counts as
        // missing.
        std::size_t at = positionOf(log, "Open log file name = ./log/运行日志.txt");
        at = positionOf(log, "kavri sdk build=", at);
        at = positionOf(log, "begin to run reactor event loop\n", at);
        at = positionOf(log, "服务启动完成\n", at);
        at = positionOf(log, "检测到退出信号\n", at);
        at = positionOf(log, "run reactor event loop ended\n", at);
        at = positionOf(log, "BizHandler::stop called\n", at);
        at = positionOf(log, "end run reactor event loop\n", at);
        // The closing banner must be the very last bytes of the log, so nothing may be written
        // after it.
        const std::string closing = " $$$$$$日志文件关闭$$$$$$$\n";
        ASSERT_GE(log.size(), closing.size());
        EXPECT_EQ(log.substr(log.size() - closing.size()), closing);

        // The console holds the same messages in UTF-8, so the log's text is passed through
        // gbkToUtf8 before searching the console.
        const std::string console = service.consoleText();
        EXPECT_NE(console.find(gbkToUtf8("服务启动完成")), std::string::npos);
        EXPECT_NE(console.find(gbkToUtf8("检测到退出信号")), std::string::npos);
    }
}

TEST(ServiceProcess, LongRunningThreadsTraceTheirStartAndStop) {
    ServiceProcess service(TOLVANE_BINARY, std::string(kQuietConfig) + "[port]\nservice-enabled=1\n");
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit(milliseconds(3000)).has_value());
    const std::string log = service.logText();
    for (const char* name : {"BizHandler::ClientThread", "BizHandler::MaintainThread", "BizHandler::ProxyThread"}) {
        EXPECT_NE(log.find(std::string("function start called, threadId=")), std::string::npos);
        // The name must sit between ',name=' and ',file=services,line=', so a match also fixes the
        // format of the trace line around it.
        EXPECT_NE(log.find(std::string(",name=") + name + ",file=services,line="), std::string::npos) << name;
        EXPECT_NE(log.find(std::string("function stop  called")), std::string::npos);
    }
}

// A reactor type of 7 must still let the service start, and the value must be echoed in the log.
// With load-package=1, package.bin is read as input and removed after the run.
TEST(ServiceProcess, UnknownReactorTypeFallsBackAndTestInputIsHandled) {
    ServiceProcess service(TOLVANE_BINARY,
                           "[net]\nport=0\nantiback-service-port=0\nload-package=1\n"
                           "[common]\nsdk-reactor-type=7\n");
    // Three bytes are fewer than the eight the service requires, which produces the '[卡号<8]'
    // complaint awaited below.
    writeFileBytes(service.folder().file("package.bin"), "ABC");
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));
    ASSERT_TRUE(service.waitForLog("[卡号<8]", milliseconds(3000))) << gbkToUtf8(service.logText());
    service.signal(SIGINT);
    ASSERT_TRUE(service.waitForExit(milliseconds(3000)).has_value());
    EXPECT_NE(service.logText().find("sdk-reactor-type=7"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(service.folder().file("package.bin")));
}

}  // namespace

namespace {

// Thread id in the log line that contains `needle`.
std::string threadOfLine(const std::string& log, const std::string& needle) {
    // Returns the text between the first '[' and ']' of the matching line, or "" when the needle
    // is absent. For "x\n[1234] Open log file name", lineStart is 2, open is 2 and close is 7,
    // giving "1234".
    std::size_t at = log.find(needle);
    if (at == std::string::npos) return "";
    std::size_t lineStart = log.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    std::size_t open = log.find('[', lineStart), close = log.find(']', lineStart);
    return log.substr(open + 1, close - open - 1);
}

TEST(ServiceProcess, WithoutWorkersMessagesAreHandledOnTheEventLoopThread) {
    // With thread-cnt=0 the record must be handled on the thread that opened the log, and '消息入队'
    // must not appear. With 2 workers the record is handled on another thread and that line is
    // logged.
    for (int workers : {0, 2}) {
        const unsigned short port = freeUdpPort();
        ServiceProcess service(TOLVANE_BINARY, "[net]\nport=" + std::to_string(port) +
                                                   "\nthread-cnt=" + std::to_string(workers) +
                                                   "\nantiback-service-port=0\n");
        service.start();
        ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));
        UdpClient controller;
        controller.sendTo(port, buildEnvelope(kCardRecord, 1, "12345678|x"));
        // The one-byte reply comes back at once in both modes, before the handler's detailed log
        // line is awaited.
        EXPECT_EQ(controller.receive(), "\xCA");
        ASSERT_TRUE(service.waitForLog("异步详细信息：记录标志=0000000001", milliseconds(3000))) << workers;
        service.signal(SIGTERM);
        ASSERT_TRUE(service.waitForExit(milliseconds(3000)).has_value());

        const std::string log = service.logText();
        // The thread that logged the opening line serves as the event-loop thread's id.
        const std::string mainThread = threadOfLine(log, "Open log file name");
        const std::string handlerThread = threadOfLine(log, "异步详细信息：记录标志=0000000001");
        EXPECT_EQ(handlerThread == mainThread, workers == 0) << "workers=" << workers;
        EXPECT_EQ(log.find("消息入队") != std::string::npos, workers > 0) << "workers=" << workers;
    }
}

}  // namespace

namespace {

// A clean stop writes the last count, a tenth or not (two messages used to
// leave the count where it was).
TEST(ServiceProcess, MessageCountIsWrittenBackAtAStop) {
    // The stored count plus the messages sent gives the count the log must reach and the value the
    // stop must write back: 5 + 6 = 11, and 0 + 2 = 2.
    const struct {
        int stored;
        int messages;
    } cases[] = {{5, 6}, {0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " + " + std::to_string(c.messages));
        const unsigned short port = freeUdpPort();
        // The same lambda builds the file before the run and the exact file expected after it. The
        // final comparison therefore also requires the comment line and the [db] section to
        // survive byte for byte.
        const auto config = [&](int count) {
            return "; site settings\n[net]\nport=" + std::to_string(port) + "\npackage-sequence=" +
                   std::to_string(count) + "\nantiback-service-port=0\n[db]\nx=1\n";
        };
        ServiceProcess service(TOLVANE_BINARY, config(c.stored));
        service.start();
        ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));
        UdpClient controller;
        for (int i = 0; i < c.messages; ++i) controller.sendTo(port, buildEnvelope(kConnectionCheck, 0, "a|b"));
        const int last = c.stored + c.messages;
        ASSERT_TRUE(service.waitForLog("第" + std::to_string(last) + "个网络消息包", milliseconds(3000)))
            << gbkToUtf8(service.logText());
        service.signal(SIGTERM);
        ASSERT_TRUE(service.waitForExit(milliseconds(3000)).has_value());
        EXPECT_EQ(readFileBytes(service.folder().file("config.ini")), config(last));
    }
}

}  // namespace

namespace {

// After a start and a stop, the records table of the shipped SQLite setup must exist and be empty,
// and the log must never mention an attempt to create tables.
TEST(ServiceProcess, ShippedConfigurationRunsOnEmbeddedSqlite) {
    const unsigned short port = freeUdpPort();
    ServiceProcess service(TOLVANE_BINARY, shippedServiceConfig(SOURCE_DIR, port));
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));
    ASSERT_TRUE(service.waitForLog("function start called, threadId=", milliseconds(3000)));
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit(milliseconds(5000)).has_value());
    EXPECT_EQ(service.logText().find("尝试创建数据库表"), std::string::npos) << gbkToUtf8(service.logText());

    DbConnection connection;
    connection.open("Driver=SQLite3;Database=" + service.folder().file("data/records.db"), true);
    DbStream count(connection, "SELECT COUNT(*) FROM records");
    // rows starts at -1, so a query that yields no row cannot pass as an empty table.
    long long rows = -1;
    count >> rows;
    EXPECT_EQ(rows, 0);
}

}  // namespace

namespace {

// A second copy must neither take half of a port's traffic nor share a run
// folder's log, settings and records.
TEST(ServiceProcess, OneServicePerPortAndPerFolder) {
    const unsigned short port = freeUdpPort();
    const std::string config =
        "[net]\nport=" + std::to_string(port) + "\nantiback-service-port=0\n";
    ServiceProcess first(TOLVANE_BINARY, config);
    first.start();
    ASSERT_TRUE(first.waitForLog("服务启动完成\n", milliseconds(5000)));

    // The second copy gets the same port. It must log a failure to open it, must receive none of
    // the five checks sent afterwards, and must end with a non-zero status.
    ServiceProcess second(TOLVANE_BINARY, config);
    second.start();
    EXPECT_TRUE(second.waitForLog("打开服务端口失败", milliseconds(5000))) << gbkToUtf8(second.logText());
    for (int i = 0; i < 5; ++i) {
        // Each check comes from a fresh socket, and each must be logged by the first copy, so no
        // share of the traffic reaches the second.
        UdpClient controller;
        const std::string device = "DEV" + std::to_string(i);
        controller.sendTo(port, buildEnvelope(kConnectionCheck, 0, "S1|b|c|d|e|" + device + "|"));
        EXPECT_TRUE(first.waitForLog("连接检查：S1|b|c|d|e|" + device, milliseconds(3000))) << device;
    }
    EXPECT_EQ(second.logText().find("连接检查："), std::string::npos);
    auto secondStatus = second.waitForExit(milliseconds(5000));
    ASSERT_TRUE(secondStatus.has_value()) << "a copy without its port ends";
    EXPECT_TRUE(WIFEXITED(*secondStatus) && WEXITSTATUS(*secondStatus) != 0) << "and says it failed";

    // Starting the first copy's own binary again tests the one-per-folder rule: it must exit with
    // code 1 and name tolvane.lock. The timeout of 10 keeps a copy that did start from hanging the
    // test.
    auto [output, code] = runCommand("timeout 10 " + first.folder().file("tolvane"));
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("tolvane.lock"), std::string::npos) << output;
    EXPECT_TRUE(first.waitForLog("服务启动完成\n", milliseconds(100))) << "the first copy's log is untouched";
    // The first and last positions of the start-up line must be equal, so it appears once and the
    // refused copy wrote nothing into this log.
    EXPECT_EQ(first.logText().find("服务启动完成\n"), first.logText().rfind("服务启动完成\n"));

    first.signal(SIGTERM);
    ASSERT_TRUE(first.waitForExit(milliseconds(3000)).has_value());
}

}  // namespace

namespace {

// The settings file without its global-id line, and that line. The message
// count, which a stop writes back, is left out of both.
std::pair<std::string, std::string> splitGlobalIds(const std::string& file) {
    // Walks the file line by line and keeps each line's newline. 'package-sequence=' lines are
    // dropped, 'globalIds=' lines go to the second string, and everything else goes to the first.
    // For "a\nglobalIds=X;\npackage-sequence=3\n" the result is {"a\n", "globalIds=X;\n"}.
    std::string rest, ids;
    std::size_t start = 0;
    while (start < file.size()) {
        std::size_t end = file.find('\n', start);
        end = end == std::string::npos ? file.size() : end + 1;
        const std::string line = file.substr(start, end - start);
        if (line.rfind("package-sequence=", 0) != 0) (line.rfind("globalIds=", 0) == 0 ? ids : rest) += line;
        start = end;
    }
    return {rest, ids};
}

// A datagram must never add lines to config.ini: after a restart they would
// send the records to another database or run SQL at start.
TEST(ServiceProcess, DeviceIdsFromTheNetworkCannotRewriteTheSettings) {
    const unsigned short port = freeUdpPort();
    ServiceProcess service(TOLVANE_BINARY, shippedServiceConfig(SOURCE_DIR, port));
    // The file is read before the start, so the comparison covers everything the run and the stop
    // write.
    const std::string before = readFileBytes(service.folder().file("config.ini"));
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));

    UdpClient controller;
    // The device id carries newlines and section headers, and the HTTP-style datagram after it
    // carries an escaped zero byte. Only the plain id GOOD1 may reach globalIds.
    controller.sendTo(port, buildEnvelope(kConnectionCheck, 0,
                                          "S1|b|c|d|e|INJ\n[db0]\ndbstr=Driver=SQLite3;Database=../../elsewhere.db\n"
                                          "[zz]\nq=|"));
    controller.sendTo(port, "GET /cmd?x=.heartbeat.a|b|c|d|e|X%00Y| HTTP/1.1\r\n\r\n");
    controller.sendTo(port, buildEnvelope(kConnectionCheck, 0, "S1|b|c|d|e|GOOD1|"));
    // GOOD1 is sent last, so waiting for it gives the earlier datagrams their turn before the
    // stop.
    ASSERT_TRUE(service.waitForLog("连接检查：S1|b|c|d|e|GOOD1|", milliseconds(3000)));
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit(milliseconds(3000)).has_value());

    const auto [restBefore, idsBefore] = splitGlobalIds(before);
    const auto [restAfter, idsAfter] = splitGlobalIds(readFileBytes(service.folder().file("config.ini")));
    EXPECT_EQ(restAfter, restBefore) << "only the global ids (and the message count) may change";
    // Trailing CR and LF are cut before the comparison, so the file's line ending does not matter.
    EXPECT_EQ(idsAfter.substr(0, idsAfter.find_last_not_of("\r\n") + 1), "globalIds=GOOD1;");
}

}  // namespace

namespace {

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    // Each search resumes one byte after the previous hit, so overlapping matches count: "aa" in
    // "aaa" gives 2.
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Anyone on the plant network can send junk; it must neither fill the disk
// with files nor the log with one complaint per datagram.
// Sends a connection check naming `device` until the service logs it: after a
// flood the socket's queue may have dropped a single one, as it may drop a
// controller's, which then sends again.
bool checkUntilLogged(ServiceProcess& service, unsigned short port, const std::string& device) {
    UdpClient controller;
    // Sixty attempts of one second each bound the wait to about a minute. One socket is reused, so
    // every attempt comes from the same source.
    for (int attempt = 0; attempt < 60; ++attempt) {
        controller.sendTo(port, buildEnvelope(kConnectionCheck, 0, "S1|b|c|d|e|" + device + "|"));
        if (service.waitForLog("连接检查：S1|b|c|d|e|" + device + "|", milliseconds(1000))) return true;
    }
    return false;
}

TEST(ServiceProcess, FloodOfJunkKeepsFewBadFilesAndSummarisesTheComplaints) {
    const unsigned short port = freeUdpPort();
    // max-bad-files=50 caps the saved bad files. Each complaint must be logged once in full and
    // once as a repeat summary, which is written at the stop.
    ServiceProcess service(TOLVANE_BINARY, "[net]\nport=" + std::to_string(port) +
                                               "\nthread-cnt=1\nmax-bad-files=50\nantiback-service-port=0\n");
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));
    UdpClient attacker;
    const int datagrams = 20000;
    for (int i = 0; i < datagrams; ++i) {
        // No number at all, and numbers too short for a card.
        attacker.sendTo(port, i % 2 ? "|junk " + std::to_string(i) : "x" + std::to_string(i));
        if (i % 200 == 199) std::this_thread::sleep_for(milliseconds(2));  // the socket queue may be small
    }
    // The stop is sent only after LAST is logged, so the junk sent before it has had its turn.
    ASSERT_TRUE(checkUntilLogged(service, port, "LAST"));
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit(milliseconds(5000)).has_value());

    int badFiles = 0;
    // The saved bad datagrams are the entries in xml whose names contain '-bad('. There must be at
    // least one and no more than the configured 50.
    for (auto& entry : std::filesystem::directory_iterator(service.folder().file("xml")))
        badFiles += entry.path().filename().string().find("-bad(") != std::string::npos;
    EXPECT_GT(badFiles, 0);
    EXPECT_LE(badFiles, 50);

    const std::string log = service.logText();
    // Each complaint header must appear exactly once, and its '…(重复' summary exactly once, so the
    // other occurrences were counted rather than logged.
    EXPECT_EQ(countOf(log, "非法数据包，长度="), 1);
    EXPECT_EQ(countOf(log, "-------------------------非法消息--------------------------\n"), 1);
    EXPECT_EQ(countOf(log, "ERROR：忽略长度小于8字节的消息[卡号<8]\n"), 1);
    EXPECT_EQ(countOf(log, "非法数据包…(重复"), 1) << "counted, and written at the stop";
    EXPECT_EQ(countOf(log, "ERROR：忽略长度小于8字节的消息[卡号<8]…(重复"), 1);
    EXPECT_NE(log.find("删除了"), std::string::npos) << "the removals are reported";
}

// Half a message from each of many one-off sources: the bytes waiting for
// the rest are capped, and the sweep that drops the sources gives the memory
// back.
TEST(ServiceProcess, HalfMessagesFromManySourcesHoldLittleMemoryAndGiveItBack) {
    const unsigned short port = freeUdpPort();
    // socket-maintain-interval=1 and socket-maintain-timeout=2 let the sweep that drops idle
    // sources run within a few seconds of the flood.
    ServiceProcess service(TOLVANE_BINARY, "[net]\nport=" + std::to_string(port) +
                                               "\nantiback-service-port=0\nsocket-maintain-interval=1\n"
                                               "socket-maintain-timeout=2\n[common]\nlist-update-interval=2\n");
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));
    // The half-second pause lets start-up settle before the baseline resident size is taken.
    std::this_thread::sleep_for(milliseconds(500));
    const long before = service.residentKib();
    // A connection check announcing 100 bytes of which only 6 come.
    std::string half = buildEnvelope(kConnectionCheck, 0, std::string(100, 'x')).substr(0, 14);
    for (int i = 0; i < 10000; ++i) {
        UdpClient source;
        source.sendTo(port, half);
        if (i % 500 == 499) std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(checkUntilLogged(service, port, "LAST"));
    const long peak = service.residentKib();
    // A rise under 5 MiB for 10,000 sources averages about half a KiB each.
    EXPECT_LT(peak - before, 5 * 1024) << "KiB for 10,000 sources";

    // Back within half the rise, or within 1 MiB of the start when datagrams
    // dropped under load kept the rise small.
    const long backTo = before + std::max((peak - before) / 2, 1024L);
    long after = peak;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 250 ms for up to 20 seconds, which leaves room for several sweeps.
    while (after > backTo && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(250));
        after = service.residentKib();
    }
    EXPECT_LE(after, backTo) << "before " << before << ", peak " << peak << " KiB";
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit(milliseconds(5000)).has_value());
}

}  // namespace

namespace {

// Builds a 49-byte frame: 16 bytes of 0x55, 12 of 0xFF and 0xC0 at offset 28, with zeros after.
// low is written little-endian at offsets 40 to 43 and direction at offset 45. For low=42, byte 40
// is 42 and bytes 41 to 43 are 0.
std::string antibackCheck(std::uint32_t low, int direction) {
    std::string frame(16, '\x55');
    frame.append(12, '\xFF');
    frame.push_back('\xC0');
    frame.resize(49, '\0');
    for (std::size_t i = 0; i < 4; ++i) frame[40 + i] = static_cast<char>((low >> (8 * i)) & 0xFF);
    frame[45] = static_cast<char>(direction);
    return frame;
}

TEST(ServiceProcess, AntibackPortIsOpenedAndAnswers) {
    const unsigned short port = freeUdpPort();
    // Only the antiback port gets a number here, and the start-up log must name it.
    ServiceProcess service(TOLVANE_BINARY, "[net]\nport=0\nantiback-service-port=" + std::to_string(port) +
                                               "\n[common]\nenable-area-server=1\n");
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000))) << gbkToUtf8(service.logText());
    EXPECT_NE(service.logText().find("open antiback port " + std::to_string(port) + "\n"), std::string::npos);

    UdpClient controller;
    controller.sendTo(port, antibackCheck(42, 1));
    auto answer = controller.receive();
    ASSERT_TRUE(answer);
    // The 33-byte reply has 0xC1 at offset 28, where the request had 0xC0, followed by a zero
    // byte.
    ASSERT_EQ(answer->size(), 33u);
    EXPECT_EQ(static_cast<unsigned char>((*answer)[28]), 0xC1);
    EXPECT_EQ((*answer)[29], 0);

    // The card's position is written in the background, at the latest by a clean stop.
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit(milliseconds(3000)).has_value());
    EXPECT_TRUE(std::filesystem::exists(service.folder().file("antiback.ini")));
}

TEST(ServiceProcess, AntibackPortInUseIsReported) {
    UdpClient holder;  // the port is taken
    ServiceProcess service(TOLVANE_BINARY,
                           "[net]\nport=0\nantiback-service-port=" + std::to_string(holder.port()) + "\n");
    service.start();
    const std::string failed =
        "ＥＲＲＯＲ：打开反潜回/限次服务端口失败，open antiback port " + std::to_string(holder.port()) + " FAILED.\n";
    EXPECT_TRUE(service.waitForLog(failed, milliseconds(5000))) << gbkToUtf8(service.logText());
    service.signal(SIGTERM);
    // The exit status is not checked: this test only needs the failure logged and the process
    // ended.
    service.waitForExit(milliseconds(3000));
}

}  // namespace
