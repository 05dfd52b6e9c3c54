// ctlsim's answer checks, and ctlsim driving a real tolvane end to end.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>

#include "service/protocol/command_frames.h"
#include "service/store/record_journal.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/program_output.h"
#include "tests/support/service_process.h"
#include "tests/support/udp_client.h"
#include "tools/ctlsim/answer_check.h"
#include "utility/config/config_access.h"
#include "utility/process/folder_lock.h"
#include "utility/db/db_connection.h"
#include "utility/text/charset.h"

using namespace tolvane::protocol;
using namespace tolvane::store;

namespace {

using std::chrono::milliseconds;

// checkAnswer classifies raw bytes; a sync-ack frame built for record 77 must come back as a whole
// Frame carrying command 0x4A and value 77, with no problem text.
TEST(CtlsimAnswers, FramesAreCheckedWhole) {
    std::string ack = buildSyncAckFrame(77);
    Answer good = checkAnswer(ack);
    EXPECT_EQ(good.kind, Answer::Frame);
    EXPECT_EQ(good.command, 0x4A);
    EXPECT_EQ(good.value, 77u);
    EXPECT_TRUE(good.problem.empty());

    std::tm when{};
    EXPECT_TRUE(checkAnswer(buildTimeFrame(when, 1)).problem.empty()) << "the time frame's odd length field";

    // Each corrupted input comes with the exact problem text it must produce. The first 36 bytes
    // of the ack lack its final byte, so the size check fails; adding back that byte plus one
    // restores the size but changes the final byte, which is reported as a bad checksum.
    struct Case {
        std::string bytes;
        const char* problem;
    } cases[] = {
        {ack.substr(0, 36), "length field does not match the frame size"},
        {ack.substr(0, 36) + char(ack.back() + 1), "bad checksum"},
        {std::string(40, '\x11'), "preamble is not 16 x 0x55"},
        {"\x01", "unknown single byte"},
    };
    // EXPECT_EQ compares the problem string with the literal, so the wording must match exactly,
    // not just contain it.
    for (const Case& c : cases) EXPECT_EQ(checkAnswer(c.bytes).problem, c.problem);
    // Unlike 0x01, the single bytes 0xCA and 0xCB are recognised kinds of answer.
    EXPECT_EQ(checkAnswer("\xCA").kind, Answer::Greeting);
    EXPECT_EQ(checkAnswer("\xCB").kind, Answer::ProbeRightsPending);
}

// Runs the ctlsim binary through runCommand and returns its output with its exit code; arguments
// are appended after a single space as one command line.
std::pair<std::string, int> ctlsim(const std::string& arguments) { return runCommand(std::string(CTLSIM_BINARY) + " " + arguments); }

TEST(CtlsimEndToEnd, EveryAcknowledgedSwipeIsStored) {
    // The help text must name the load command's options; this runs before any service is started.
    EXPECT_NE(ctlsim("--help").first.find("load --controllers N"), std::string::npos);

    // The service is configured to listen on this port; it was free a moment ago, so a clash with
    // another process stays possible.
    const unsigned short port = freeUdpPort();
    ServiceProcess service(TOLVANE_BINARY, shippedServiceConfig(SOURCE_DIR, port));
    service.start();
    // Commands sent before this startup line is logged could go unanswered; waitForLog gives up
    // after 5 s and the ASSERT ends the test.
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));
    const std::string target = "--port " + std::to_string(port) + " --wait 500 ";

    // A probe must exit 0 and name the 0xC9 probe answer it received.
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

    // --kind all sends one report of each kind; the card and the identity number given here are
    // checked later as the stored records of kinds 2 and 3.
    auto [reports, reportsCode] = ctlsim(target + "report --kind all --card 45000000 --number 110101198001010012");
    EXPECT_EQ(reportsCode, 0) << reports;

    // Uploaded records arrive while controllers swipe. Each answer waits for
    // the journal's sync, which a busy disk can hold for half a second.
    std::vector<std::string> uploaded;
    const std::string patientTarget = "--port " + std::to_string(port) + " --wait 1500 ";
    // The uploads run on their own thread at the same time as the load on this one; uploaded is
    // read only after join.
    std::thread uploads([&] {
        // Twenty reports with cards 46000001 to 46000020, each with flag i; a card is recorded
        // only when ctlsim exits 0 for it, and all twenty are expected.
        for (int i = 1; i <= 20; ++i) {
            const std::string card = std::to_string(46000000 + i);
            auto [report, reportCode] =
                ctlsim(patientTarget + "report --kind 2 --flag " + std::to_string(i) + " --card " + card);
            if (reportCode == 0) uploaded.push_back(card);
        }
    });
    const std::string acked = service.folder().file("acked.txt");
    // --rate 300 for --seconds 2 gives the 600 swipes in the summary, so the rate counts all four
    // controllers together; --acked-file gets one acknowledged card per line.
    auto [load, loadCode] = ctlsim(target + "load --controllers 4 --rate 300 --seconds 2 --acked-file " + acked);
    uploads.join();
    EXPECT_EQ(uploaded.size(), 20u);
    EXPECT_EQ(loadCode, 0) << load;
    EXPECT_NE(load.find("summary sent=600 acked=600 lost=0 wrong=0"), std::string::npos) << load;

    // The database is read only after the service has exited, so no write is still under way.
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
    // Every line of the acked file must be a stored card, and the line count must reach 600,
    // matching acked=600 in the summary.
    std::ifstream ackedCards(acked);
    int checked = 0;
    for (std::string card; std::getline(ackedCards, card); ++checked)
        EXPECT_TRUE(stored.count(card)) << "acknowledged but not stored: " << card;
    EXPECT_EQ(checked, 600);
    EXPECT_TRUE(stored.count("30000001"));
    EXPECT_TRUE(stored.count("110101199003071234"));
    // Uploaded reports and the two single-kind reports must each be stored exactly once, not
    // merely be present.
    for (const std::string& card : uploaded) EXPECT_EQ(stored.count(card), 1u) << "uploaded " << card;
    EXPECT_EQ(stored.count("45000000"), 1u) << "kind 2 of every kind";
    EXPECT_EQ(stored.count("110101198001010012"), 1u) << "kind 3 of every kind";
    const std::string log = service.logText();
    // The heartbeat's device DEV42 must appear in the logged connection check, and a time request
    // must be logged too.
    EXPECT_NE(log.find("连接检查：S1|b|c|d|e|DEV42|"), std::string::npos);
    EXPECT_NE(log.find("设备授时请求："), std::string::npos);
}

// How often each card is in the records table of a database.
std::map<std::string, int> storedCards(const std::string& connectionString) {
    // std::map value-initialises a missing card to 0, so ++ counts first sightings and repeats
    // alike.
    std::map<std::string, int> counts;
    DbConnection connection;
    connection.open(connectionString, true);
    DbStream query(connection, "SELECT card_no FROM records");
    while (!query.eof()) {
        std::string card;
        query >> card;
        ++counts[card];
    }
    return counts;
}

// The search resumes one byte past each hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// An acknowledged swipe is on disk: killing the service outright under load
// loses none of them, and the restart stores none twice.
TEST(CtlsimEndToEnd, KillingTheServiceUnderLoadLosesAndDoublesNothing) {
    const unsigned short port = freeUdpPort();
    ServiceProcess service(TOLVANE_BINARY, shippedServiceConfig(SOURCE_DIR, port));
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));
    const std::string acked = service.folder().file("acked.txt");
    // The load runs on its own thread so this thread can kill the service while it is under way;
    // its output is ignored, since the kill leaves swipes unanswered.
    std::thread load([&] {
        ctlsim("--port " + std::to_string(port) + " --wait 1000 load --controllers 4 --rate 500 --seconds 4 "
               "--acked-file " + acked);
    });
    // Two seconds into the four-second load, so some swipes are acknowledged and others still in
    // flight.
    std::this_thread::sleep_for(milliseconds(2000));
    // SIGKILL cannot be caught, so no shutdown code of the service runs.
    service.signal(SIGKILL);
    ASSERT_TRUE(service.waitForExit(milliseconds(5000)).has_value());
    load.join();

    // The restart uses the same folder, journal and log; the log still holds the first run's
    // startup line, so the wait below is for a second one.
    service.start();
    // One 20 s deadline covers the restart and the wait for records; when it passes, the loops
    // stop and the checks below report what is missing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (occurrences(service.logText(), "服务启动完成\n") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(50));
    std::vector<std::string> ackedCards;
    std::ifstream ackedFile(acked);
    for (std::string card; std::getline(ackedFile, card);) ackedCards.push_back(card);
    // With 100 or fewer acknowledged cards the kill came too early for the test to show anything.
    ASSERT_GT(ackedCards.size(), 100u) << "the load ran before the kill";
    // The journal is written to the database within a few seconds of the restart.
    auto missing = [&] {
        const std::map<std::string, int> stored = storedCards("Driver=SQLite3;Database=" + service.folder().file("data/records.db"));
        return std::count_if(ackedCards.begin(), ackedCards.end(), [&](const std::string& c) { return !stored.count(c); });
    };
    while (missing() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(200));
    // The service is stopped cleanly before the final read, so the counts are those of a finished
    // run.
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit(milliseconds(10000)).has_value());

    const std::map<std::string, int> stored = storedCards("Driver=SQLite3;Database=" + service.folder().file("data/records.db"));
    for (const std::string& card : ackedCards) EXPECT_TRUE(stored.count(card)) << "acknowledged, then lost: " << card;
    // Duplicates are checked over every stored card, acknowledged or not, across both runs.
    for (const auto& [card, count] : stored) EXPECT_EQ(count, 1) << "stored twice: " << card;
}

// Without database workers the journal is written to the database on the
// service's own threads: during an outage that must neither hold back the
// acknowledgements nor the stop.
TEST(CtlsimEndToEnd, WithoutDatabaseWorkersAnOutageHoldsNeitherAnswersNorTheStop) {
    const unsigned short port = freeUdpPort();
    ServiceProcess service(TOLVANE_BINARY, shippedServiceConfig(SOURCE_DIR, port));
    const std::string config = service.folder().file("config.ini");
    // Zero database workers and a database in a folder that does not exist: every write to the
    // database fails for the whole run.
    writeString("db", "thread-cnt", "0", config);
    writeString("db", "dbstr", "Driver=SQLite3;Database=" + service.folder().file("no/such/folder/x.db"), config);
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));

    // --rate 100 for --seconds 1 gives the 100 swipes the summary must show; --wait 2000 lets an
    // answer take longer than in the other tests.
    auto [load, loadCode] =
        ctlsim("--port " + std::to_string(port) + " --wait 2000 load --controllers 2 --rate 100 --seconds 1");
    EXPECT_EQ(loadCode, 0) << load;
    EXPECT_NE(load.find("summary sent=100 acked=100 lost=0 wrong=0"), std::string::npos) << load;

    service.signal(SIGTERM);
    // Five seconds is the limit within which a stop counts as not held by the database.
    auto status = service.waitForExit(milliseconds(5000));
    ASSERT_TRUE(status.has_value()) << "the stop hangs on the database";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    // The journal is opened only after the service exited, so its last sequence is final; 100
    // matches the 100 acknowledged swipes.
    RecordJournal journal(service.folder().file("journal"));
    EXPECT_EQ(journal.lastSequence(), 100u) << "every acknowledged swipe waits in the journal";
}

// Cards of an --acked-file.
std::vector<std::string> ackedCardsOf(const std::string& path) {
    // A missing or unreadable file gives an empty list.
    std::vector<std::string> cards;
    std::ifstream file(path);
    for (std::string card; std::getline(file, card);) cards.push_back(card);
    return cards;
}

// The database goes away, the service keeps acknowledging from its journal,
// then it is killed outright: once both are back every acknowledged swipe is
// stored, once.
TEST(CtlsimEndToEnd, KillingTheServiceDuringADatabaseOutageLosesNothing) {
    PostgresCluster cluster;
    const unsigned short port = freeUdpPort();
    // Starts from the shipped PostgreSQL configuration with its console removed; each replace
    // below throws std::out_of_range if its text is absent, because find then returns npos.
    std::string config = withoutConsole(readFileBytes(std::string(SOURCE_DIR) + "/config/config-postgresql.ini"));
    // 11 is the length of "\nport=50000": a newline, "port=" and five digits.
    config.replace(config.find("\nport=50000"), 11, "\nport=" + std::to_string(port));
    // 27 is the length of "antiback-service-port=65534": 22 characters up to "=" and five digits.
    config.replace(config.find("antiback-service-port=65534"), 27, "antiback-service-port=0");
    const std::size_t dbstr = config.find("\ndbstr=");
    // Replaces the whole dbstr line up to its newline; if "\ndbstr=" is found at 100, the line
    // starts at 101 and its length is the next newline's position minus 101.
    config.replace(dbstr + 1, config.find('\n', dbstr + 1) - dbstr - 1, "dbstr=" + cluster.connectionString());
    ServiceProcess service(TOLVANE_BINARY, config);
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(10000)));
    const std::string target = "--port " + std::to_string(port) + " --wait 1000 load --controllers 4 --rate 300 ";
    const std::string before = service.folder().file("before.txt"), during = service.folder().file("during.txt");
    // The first load runs while the database is up; only its acked file is used, not its output.
    ctlsim(target + "--seconds 2 --acked-file " + before);

    cluster.stop();
    // --card-base sets where this load's card numbers start; if the two loads shared card numbers,
    // the check below would count them as stored twice.
    auto [load, code] = ctlsim(target + "--seconds 3 --card-base 30000000 --acked-file " + during);
    // 300 swipes a second for 3 s gives the 900 that must all be acknowledged during the outage.
    EXPECT_NE(load.find("summary sent=900 acked=900 lost=0"), std::string::npos) << "the outage holds no answer back\n"
                                                                                << load;
    service.signal(SIGKILL);
    ASSERT_TRUE(service.waitForExit(milliseconds(5000)).has_value());

    // The database comes back before the service restarts, so the journal can be written to it.
    cluster.start();
    service.start();
    std::vector<std::string> acked = ackedCardsOf(before);
    const std::vector<std::string> late = ackedCardsOf(during);
    acked.insert(acked.end(), late.begin(), late.end());
    // The kill must have come after more than 100 acknowledgements during the outage, or the test
    // shows little.
    ASSERT_GT(late.size(), 100u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    std::map<std::string, int> stored;
    // Polls every 500 ms until all acknowledged cards are stored or 40 s pass; the checks below
    // use the last read, taken before the stop.
    for (;;) {
        stored = storedCards(cluster.connectionString());
        const bool all = std::all_of(acked.begin(), acked.end(), [&](const std::string& c) { return stored.count(c); });
        if (all || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(milliseconds(500));
    }
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit(milliseconds(10000)).has_value());
    for (const std::string& card : acked) EXPECT_TRUE(stored.count(card)) << "acknowledged, then lost: " << card;
    for (const auto& [card, count] : stored) EXPECT_EQ(count, 1) << "stored twice: " << card;
}

// Controllers on TCP: the same answers on their own connection.
// The photo of an identity swipe, decoded by the watcher the service starts,
// reaches ./img and the stored record.
TEST(CtlsimEndToEnd, IdentityPhotosAreDecodedByTheWatcher) {
    namespace fs = std::filesystem;
    const unsigned short port = freeUdpPort();
    ServiceProcess service(TOLVANE_BINARY,
                           shippedServiceConfig(SOURCE_DIR, port, {{"photo-decoder", STAND_IN_PHOTO_DECODER}}));
    const TempDir& run = service.folder();
    fs::copy_file(TOLPIX_BINARY, run.file("tolpix"));
    fs::create_directory(run.file("img"));
    fs::create_directory(run.file("bmp"));
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));

    const std::string number = "110101199003071234";
    const std::string photo = run.file("img/" + number + ".bmp");
    // A watcher that has just started may miss the first photo; the next
    // swipe of the card finds it.
    for (int swipe = 0; swipe < 10 && !fs::exists(photo); ++swipe) {
        auto [out, code] = ctlsim("--port " + std::to_string(port) + " --wait 300 idcard --number " + number +
                                  " --record " + std::to_string(60 + swipe));
        EXPECT_EQ(code, 0) << out;
    }
    ASSERT_TRUE(fs::exists(photo)) << gbkToUtf8(service.logText());
    // "BM" opens every BMP file, so a decoded bitmap is there, not some other file under that
    // name.
    EXPECT_EQ(readFileBytes(photo).substr(0, 2), "BM");
    EXPECT_EQ(readFileBytes(run.file("bmp/" + number + ".bmp")), readFileBytes(photo));
    EXPECT_NE(service.logText().find("do parse(service) return 1\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(run.file(number + "__.wlt"))) << "nothing left for the watcher to decode again";

    // A swipe once the photo is there keeps it, as JPEG, with its record.
    auto [out, code] = ctlsim("--port " + std::to_string(port) + " --wait 300 idcard --number " + number +
                              " --record 90");
    EXPECT_EQ(code, 0) << out;

    // The watcher outlives the service by design; this test ends it.
    ASSERT_TRUE(FolderLock::heldElsewhere(run.file("tolpix.pid")));
    // The pid is read before the service stops; atoi gives 0 for text that is not a number, which
    // the check before the kill catches.
    const int watcher = std::atoi(readFileBytes(run.file("tolpix.pid")).c_str());
    service.signal(SIGTERM);
    EXPECT_TRUE(service.waitForExit(milliseconds(10000)).has_value());
    const std::string jpeg = readFileBytes(run.file("img/" + number + ".jpg"));
    // FF D8 is the start-of-image marker of every JPEG file.
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    DbConnection connection;
    connection.open("Driver=SQLite3;Database=" + run.file("data/records.db"), true);
    // The card number is bound to the :n placeholder by the << below instead of being spliced into
    // the SQL.
    DbStream query(connection, "SELECT photo FROM records WHERE card_no = :n<char[32]>");
    query << number;
    bool stored = false;
    while (!query.eof()) {
        DbLongRaw photo;
        query >> photo;
        // An empty JPEG never counts, so a missing file cannot match an empty photo column.
        stored = stored || (!jpeg.empty() && photo.bytes == jpeg);
    }
    EXPECT_TRUE(stored) << "a record of the card holds the JPEG";
    ASSERT_GT(watcher, 0);
    ::kill(watcher, SIGTERM);
    // Waits up to 100 times 20 ms, two seconds, for the watcher to release its lock.
    for (int i = 0; i < 100 && FolderLock::heldElsewhere(run.file("tolpix.pid")); ++i)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(FolderLock::heldElsewhere(run.file("tolpix.pid")));
}

TEST(CtlsimEndToEnd, TcpControllersAreAnsweredOnTheirConnection) {
    const unsigned short port = freeUdpPort();
    ServiceProcess service(TOLVANE_BINARY, shippedServiceConfig(SOURCE_DIR, port));
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000)));
    // --tcp makes ctlsim connect over TCP to the same port number the UDP tests use.
    const std::string target = "--tcp --port " + std::to_string(port) + " --wait 500 ";

    auto [probe, probeCode] = ctlsim(target + "probe");
    EXPECT_EQ(probeCode, 0) << probe;
    EXPECT_NE(probe.find("got:  probe answer 0xC9"), std::string::npos) << probe;
    auto [swipe, swipeCode] = ctlsim(target + "swipe --card 30000001 --record 41");
    EXPECT_EQ(swipeCode, 0) << swipe;
    EXPECT_NE(swipe.find("acknowledges record 41"), std::string::npos) << swipe;
    auto [reports, reportsCode] = ctlsim(target + "report --kind all --card 45000000 --number 110101198001010012");
    EXPECT_EQ(reportsCode, 0) << reports;

    const std::string acked = service.folder().file("acked.txt");
    auto [load, loadCode] = ctlsim("--tcp --port " + std::to_string(port) +
                                   " --wait 1000 load --controllers 4 --rate 300 --seconds 2 --acked-file " + acked);
    EXPECT_EQ(loadCode, 0) << load;
    EXPECT_NE(load.find("summary sent=600 acked=600 lost=0 wrong=0"), std::string::npos) << load;
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit(milliseconds(10000)).has_value());

    const std::map<std::string, int> stored =
        storedCards("Driver=SQLite3;Database=" + service.folder().file("data/records.db"));
    // Each acknowledged card must be stored exactly once, as over UDP.
    for (const std::string& card : ackedCardsOf(acked)) EXPECT_EQ(stored.count(card), 1u) << card;
    EXPECT_EQ(stored.count("45000000"), 1u);
}

}  // namespace
