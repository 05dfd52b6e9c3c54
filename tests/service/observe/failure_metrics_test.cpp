// A real tolvane whose parts fail on purpose: a database that refuses the
// insert, a missing white list, web checks and uploads against a closed
// port, junk datagrams. Each failure moves its own counter on the metrics
// port, as the Prometheus client's parser reads it, and nothing else.

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

#include "service/protocol/envelope.h"
#include "tests/service/observe/observed_service.h"
#include "tests/support/program_output.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_client.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

using namespace tolvane::protocol;

namespace {

using std::chrono::milliseconds;

// Samples are keyed as Scrape reads them: the metric name, then labels in braces without quotes,
// and {} when there are none.
const char* const kWritesOk = "tolvane_database_writes_total{result=ok}";
const char* const kWritesFailed = "tolvane_database_writes_total{result=failed}";
const char* const kWriteSeconds = "tolvane_database_write_seconds_total{}";
const char* const kOnlineFailures = "tolvane_online_check_failures_total{}";
const char* const kWhiteFailures = "tolvane_list_reload_failures_total{list=white}";
const char* const kBlackFailures = "tolvane_list_reload_failures_total{list=black}";
const char* const kWhiteReloaded = "tolvane_list_last_reload_timestamp_seconds{list=white}";
const char* const kBlackReloaded = "tolvane_list_last_reload_timestamp_seconds{list=black}";

// Replaces the first occurrence only. A missing `from` fails an expectation and returns the text
// unchanged, so shipped settings that no longer match show up as a test failure.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The shipped settings with the metrics on `metricsPort`, every record
// handed to the database at once, and `changes` (key=value) applied.
std::string failingConfig(unsigned short port, unsigned short metricsPort, const char* journal,
                          std::vector<std::pair<std::string, std::string>> changes) {
    // The third argument carries [mqtt] lines; it is empty here, so the decision stream stays off.
    std::string config = observedConfig(port, std::to_string(metricsPort), "", journal);
    // Appended after the caller's changes, so it is applied last and wins over any buffer-size the
    // caller passes.
    changes.emplace_back("buffer-size", "0");
    for (const auto& [key, value] : changes) {
        // The leading line end keeps a key from matching the tail of a longer key. Only the first
        // line that starts with the key is changed.
        const std::size_t at = config.find("\n" + key + "=");
        EXPECT_NE(at, std::string::npos) << key;
        // Replaces everything from just after that line end up to the next one, so the old line
        // becomes exactly key=value.
        config.replace(at + 1, config.find('\n', at + 1) - at - 1, key + "=" + value);
    }
    return config;
}

// Runs the binary with the config. The destructor sends SIGTERM and waits up to ten seconds, so
// even a test that stops at a failed assertion ends its process.
class RunningService {
public:
    RunningService(const std::string& config, unsigned short metricsPort)
        : process(TOLVANE_BINARY, config), metricsPort_(metricsPort) {}
    ~RunningService() {
        process.signal(SIGTERM);
        process.waitForExit(milliseconds(10000));
    }
    // Succeeds only if the awaited startup line appears in the log within five seconds.
    bool start() {
        process.start();
        return process.waitForLog("服务启动完成\n", milliseconds(5000));
    }
    // Each call scrapes anew; a Scrape is a snapshot of one moment.
    Scrape scrape() const { return Scrape(metricsPort_); }
    // A file of the run folder by its GBK name.
    std::string file(const std::string& name) const { return process.folder().file(fsName(name)); }

    ServiceProcess process;

private:
    unsigned short metricsPort_;
};

// One sample and how much it must have changed between two scrapes.
struct Moved {
    const char* sample;
    double by;
};

// Both scrapes must have parsed. A sample missing from `before` reads below zero and stops the
// test, so an expected change of 0 cannot pass just because the sample is absent from both
// scrapes.
void expectMoved(const Scrape& before, const Scrape& after, const std::vector<Moved>& moved) {
    ASSERT_TRUE(before.ok()) << before.problem();
    ASSERT_TRUE(after.ok()) << after.problem();
    for (const Moved& m : moved) {
        ASSERT_GE(before[m.sample], 0) << m.sample << " missing";
        EXPECT_EQ(after[m.sample] - before[m.sample], m.by) << m.sample;
    }
}

// Four runs cover journal on and off, each with a working insert and with a failing one.
TEST(FailureMetricsProcess, EachDatabaseWriteCountsAsOkOrFailedWithItsTime) {
    struct Case {
        const char* journal;
        bool insertFails;
    };
    // With the journal the drain writes, without it the batch write.
    for (const Case& c : {Case{"1", false}, Case{"1", true}, Case{"0", false}, Case{"0", true}}) {
        // Names the case in any failure message from this iteration.
        SCOPED_TRACE(std::string("journal=") + c.journal + (c.insertFails ? ", the insert fails" : ""));
        const unsigned short port = freeUdpPort();
        const unsigned short metricsPort = freeTcpPort();
        std::string config = failingConfig(port, metricsPort, c.journal, {});
        // Points the insert at a table that does not exist, so the database refuses each write of
        // this record.
        if (c.insertFails) config = replaced(config, "INSERT INTO records (", "INSERT INTO no_such_table (");
        RunningService service(config, metricsPort);
        ASSERT_TRUE(service.start()) << gbkToUtf8(service.process.logText());

        const Scrape before = service.scrape();
        UdpClient controller;
        ASSERT_TRUE(swipeAcknowledged(controller, port, "12345670", 70));
        // Waits for the result counter this case should move.
        const char* const awaited = c.insertFails ? kWritesFailed : kWritesOk;
        ASSERT_TRUE(waitUntil([&] { return service.scrape()[awaited] - before[awaited] >= 1; }))
            << gbkToUtf8(service.process.logText());
        const Scrape after = service.scrape();
        // A failed write is tried again: how often by now is not fixed.
        expectMoved(before, after, {{c.insertFails ? kWritesOk : kWritesFailed, 0}});
        // Every write, ok or failed, adds its duration to the seconds counter.
        EXPECT_GT(after[kWriteSeconds], before[kWriteSeconds]) << "the write's time is added";
        EXPECT_EQ(after.type("tolvane_database_writes"), "counter");
        EXPECT_EQ(after.type("tolvane_database_write_seconds"), "counter");
    }
}

TEST(FailureMetricsProcess, ListsWebChecksUploadsAndJunkEachMoveTheirOwnCounter) {
    const unsigned short port = freeUdpPort();
    const unsigned short metricsPort = freeTcpPort();
    // The free port is found but never bound, so the web check and the updown exchange meet a
    // closed port.
    const std::string closed = std::to_string(freeTcpPort());  // nobody listens there
    // Reloads run every interval of 1; server-verify 3 is the setting under which the swipe below
    // is checked online, against the closed port.
    std::string config = failingConfig(port, metricsPort, "1",
                                       {{"list-update-interval", "1"},
                                        {"server-verify", "3"},
                                        {"online-url", "http://127.0.0.1:" + closed + "/check?card=%s"}});
    // The disabled [updown] section must match the shipped text exactly, or replaced flags it.
    config = replaced(config, "[updown]\n; updown server exchange\nenabled=0\nip=\nport=3000",
                      "[updown]\nenabled=1\nip=127.0.0.1\nport=" + closed);
    RunningService service(config, metricsPort);
    // The black list is there, the white one is not: each reload keeps the
    // previous (empty) white list.
    writeFileBytes(service.file("黑名单.txt"), "87654321\r\n");
    ASSERT_TRUE(service.start()) << gbkToUtf8(service.process.logText());

    // Waits for a first failed white-list reload, so the before snapshot already holds the startup
    // reloads.
    ASSERT_TRUE(waitUntil([&] { return service.scrape()[kWhiteFailures] >= 1; }));
    const Scrape before = service.scrape();
    ASSERT_TRUE(before.ok()) << before.problem();
    EXPECT_EQ(before[kBlackFailures], 0);
    EXPECT_GT(before[kBlackReloaded], 0);
    // A reload timestamp of 0 stands for no successful reload yet.
    EXPECT_EQ(before[kWhiteReloaded], 0) << "the time of the last successful reload: none yet";
    EXPECT_GE(before["tolvane_upload_failures_total{kind=updown}"], 1) << "each reload runs the updown exchange";

    UdpClient controller;
    // Each of these four datagrams should move one bad_messages kind below: invalid, short_card,
    // unparseable and unknown_report.
    controller.sendTo(port, "|junk");                                          // no number at all
    controller.sendTo(port, "x1");                                             // too short for a card
    controller.sendTo(port, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));  // no message at all
    controller.sendTo(port, buildEnvelope(0x7E, 1, "x"));                      // a report kind nobody knows
    // Verified online against the closed port.
    controller.sendTo(port, "12345678|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||71");
    const char* const kUnknownReports = "tolvane_bad_messages_total{kind=unknown_report}";
    // Waits until the last two kinds have moved, then checks every counter from one scrape.
    ASSERT_TRUE(waitUntil([&] {
        const Scrape now = service.scrape();
        return now[kOnlineFailures] > before[kOnlineFailures] && now[kUnknownReports] > before[kUnknownReports];
    })) << gbkToUtf8(service.process.logText());
    const Scrape after = service.scrape();
    // The zero entries are counters that must stay still, so that each failure moves only its own
    // counter.
    expectMoved(before, after,
                {{"tolvane_bad_messages_total{kind=invalid}", 1},
                 {"tolvane_bad_messages_total{kind=short_card}", 1},
                 {"tolvane_bad_messages_total{kind=unparseable}", 1},
                 {kUnknownReports, 1},
                 {kOnlineFailures, 1},
                 {"tolvane_upload_failures_total{kind=app2}", 0},
                 {"tolvane_upload_failures_total{kind=web_report}", 0},
                 {kBlackFailures, 0},
                 {kWritesFailed, 0}});
    EXPECT_EQ(after.type("tolvane_bad_messages"), "counter");

    // Once the file is there the reload publishes it; the failures after it
    // is gone again leave that time alone.
    writeFileBytes(service.file("白名单.txt"), "12345678\r\n");
    ASSERT_TRUE(waitUntil([&] { return service.scrape()[kWhiteReloaded] > 0; }));
    std::filesystem::remove(service.file("白名单.txt"));
    // Read after the file is removed, so the next failure waited for comes after the successful
    // reload.
    const double failuresBefore = service.scrape()[kWhiteFailures];
    ASSERT_TRUE(waitUntil([&] { return service.scrape()[kWhiteFailures] > failuresBefore; }));
    // Reloads run one after another: none after this failure succeeded.
    const Scrape failed = service.scrape();
    // One more failure after `failed` shows that a whole reload ran after it. An unchanged
    // timestamp then shows that failures leave it alone.
    ASSERT_TRUE(waitUntil([&] { return service.scrape()[kWhiteFailures] > failed[kWhiteFailures]; }));
    EXPECT_EQ(service.scrape()[kWhiteReloaded], failed[kWhiteReloaded]);
    EXPECT_GT(failed[kWhiteReloaded], 0);
}

// With save-type 2, each record goes as a web report to save-rec-url on the closed port. The
// swipe's failed report counts once as an upload failure, and both database write counters stay
// still.
TEST(FailureMetricsProcess, WebReportsWithoutAnAnswerCountAsUploadFailures) {
    const unsigned short port = freeUdpPort();
    const unsigned short metricsPort = freeTcpPort();
    const std::string closed = std::to_string(freeTcpPort());
    RunningService service(failingConfig(port, metricsPort, "0",
                                         {{"save-type", "2"},
                                          {"save-rec-url", "http://127.0.0.1:" + closed + "/record?card=%s"}}),
                           metricsPort);
    ASSERT_TRUE(service.start()) << gbkToUtf8(service.process.logText());
    const Scrape before = service.scrape();
    const char* const kWebReports = "tolvane_upload_failures_total{kind=web_report}";
    UdpClient controller;
    ASSERT_TRUE(swipeAcknowledged(controller, port, "12345670", 70));
    ASSERT_TRUE(waitUntil([&] { return service.scrape()[kWebReports] > before[kWebReports]; }))
        << gbkToUtf8(service.process.logText());
    expectMoved(before, service.scrape(), {{kWebReports, 1}, {kWritesOk, 0}, {kWritesFailed, 0}});
}

}  // namespace
