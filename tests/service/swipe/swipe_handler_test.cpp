/*
 * Tests SwipeHandler by feeding it swipe messages that appear to come from a local UDP controller,
 * then checking three things: what the record store keeps, which acknowledgement frame comes back
 * on the controller's socket, and what is written into the run folder. Each test builds a handler
 * over the fixture's list store and record store, with new PassLimits and OnlineChecks, and calls
 * handleSwipe or handleLocalCard directly on the test thread. The store's job sink discards
 * everything and its clock stays at zero, so waitingRecords counts every record kept during a
 * test. An expected missing answer is only proven within the short wait passed to receive.
 */
#include "service/swipe/swipe_handler.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

#include "service/protocol/command_frames.h"
#include "tests/support/database_backends.h"
#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_client.h"
#include "utility/db/db_connection.h"
#include "utility/db/connection_pool.h"
#include "utility/log/run_log.h"
#include "utility/log/time_text.h"

using namespace tolvane::decision;
using namespace tolvane::limits;
using namespace tolvane::lists;
using namespace tolvane::observe;
using namespace tolvane::protocol;
using namespace tolvane::store;
using namespace tolvane::swipe;
using namespace tolvane::transport;
using namespace tolvane::workers;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The acknowledged number as it stands in a sync acknowledgement frame.
std::string ackNumberOf(const std::string& frame) { return frame.substr(28, 8); }

// The record store is optional so that a test can destroy it and build another with different
// settings over the same spool.
class SwipeHandlerFixture : public ::testing::Test {
protected:
    // The job sink accepts every job without running it. The spool lives inside this test's run
    // folder.
    void SetUp() override {
        // A clock that never lets a batch leave keeps the kept records countable.
        store.emplace(RecordStoreSettings{}, [](std::unique_ptr<DatabaseJob>) { return true; }, run.file("spool"),
                      [] { return std::time_t(0); });
    }
    // Drops the store while the run folder that holds its spool still exists.
    void TearDown() override { store.reset(); }

    // Only the swipe settings vary among the tests that use this. Decision settings stay at their
    // defaults, and PassLimits gets empty queries.
    SwipeHandler handler(SwipeSettings settings) {
        return SwipeHandler(settings, DecisionSettings{}, lists, &*store,
                            std::make_unique<PassLimits>(PassLimitQueries{}, 0), std::make_unique<OnlineChecks>());
    }

    // The source is the controller's own loopback port, so whatever the handler sends back to
    // m.source arrives at controller.receive. receivedAt is left at its default, which the latency
    // test relies on.
    QueuedMessage fromController(std::string bytes, int sequence) {
        QueuedMessage m;
        m.data = std::move(bytes);
        m.sourceText = controller.addressText();
        m.source = ACE_INET_Addr(controller.port(), "127.0.0.1");
        m.sequence = sequence;
        return m;
    }

    RunFolder run;
    ListStore lists;
    std::optional<RecordStore> store;
    UdpClient controller;
};

// ack is the record flag expected back, taken from the last field of the message. For example, the
// first case ends in 77 and expects an acknowledgement carrying 77. badPackage names the file the
// received bytes should be saved to.
TEST_F(SwipeHandlerFixture, KeepsAndAcknowledgesOnlyWhatItDecided) {
    struct Case {
        const char* what;
        std::string bytes;
        bool decide;
        std::size_t kept;
        std::optional<std::uint32_t> ack;
        const char* badPackage;  // file under ./xml, or null
    } cases[] = {
        {"a swipe with a record flag", "12345678|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||77", true, 1, 77, nullptr},
        {"a swipe without a record flag", "12345679|1|DEV01|4|2026-12-12 09:00:00|1|1|1", true, 1, std::nullopt,
         nullptr},
        {"undecided: nothing kept, so nothing acknowledged", "12345680|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||78",
         false, 0, std::nullopt, nullptr},
        {"a number shorter than 8", "7654321|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||79", true, 0, std::nullopt,
         "xml/msg-00000004-bad(idsize).bin"},
        {"no number at all", "|1|DEV01", true, 0, std::nullopt, "xml/msg-00000005-bad(invalid).bin"},
    };
    // Sequences run 1 to 5, one per case. The fourth and fifth cases expect bad-package files
    // named with 00000004 and 00000005.
    int sequence = 0;
    for (const Case& c : cases) {
        SwipeSettings settings;
        settings.decide = c.decide;
        SwipeHandler swipes = handler(settings);
        // All cases share one store and nothing leaves it, so each case measures only its own
        // increase.
        const std::size_t before = store->waitingRecords();
        const QueuedMessage message = fromController(c.bytes, ++sequence);
        swipes.handleSwipe(message);

        EXPECT_EQ(store->waitingRecords() - before, c.kept) << c.what;
        // The short 200 ms wait keeps the cases that expect no answer quick.
        auto answer = controller.receive(milliseconds(c.ack ? 2000 : 200));
        if (c.ack) {
            ASSERT_TRUE(answer.has_value()) << c.what;
            // Only the acknowledged number is compared, not the whole frame.
            EXPECT_EQ(ackNumberOf(*answer), ackNumberOf(buildSyncAckFrame(*c.ack))) << c.what;
        } else {
            EXPECT_FALSE(answer.has_value()) << c.what;
        }
        if (c.badPackage) {
            EXPECT_EQ(readFileBytes(run.file(c.badPackage)), c.bytes) << c.what;
        }
    }
}

// The connection-string source ignores its argument and gives every caller the one test database.
std::string limitsDsn;
std::string limitsDsnOf(int) { return limitsDsn; }

// Entries of a card on a quiet host: the store has committed none of them
// (its clock never lets a batch leave), yet the fourth is over the limit.
TEST_F(SwipeHandlerFixture, EntriesKeptButNotCommittedCountTowardsTheLimit) {
    limitsDsn = freshDatabase(Backend::Sqlite, run);
    ConnectionPool::instance().setConnectionStringSource(limitsDsnOf);
    {
        DbConnection connection;
        connection.open(limitsDsn, true);
        // The table stays empty, so the three passes and the one refusal can come only from
        // entries the handler and store hold in memory.
        DbStream(connection, "CREATE TABLE records (card_no TEXT, swipe_time TEXT, direction TEXT)");
    }
    PassLimitQueries queries;
    queries.checkTimes = "SELECT COUNT(*) FROM records WHERE card_no = :card<char[256]> AND swipe_time >= "
                         ":start<char[32]> AND direction = :dir<char[8]>";
    DecisionSettings decisionSettings;
    // With a limit of three, the fourth entry of the same card is the first one refused.
    decisionSettings.limitInTimes = 3;
    SwipeHandler swipes(SwipeSettings{}, decisionSettings, lists, &*store,
                        std::make_unique<PassLimits>(queries, 0),
                        std::make_unique<OnlineChecks>());
    const bool wasVerbose = isVerbose();
    // Verbosity is restored straight after the swipes, so a failing assertion cannot leave it
    // switched on.
    setVerbose(true);  // the verdict on the counts is a debug line
    for (int i = 0; i < 4; ++i)
        swipes.handleSwipe(fromController("12345678|1|DEV01|4|" + timeText("%Y-%m-%d %H:%M:%S", false) + "|1|1|1", i + 1));
    setVerbose(wasVerbose);
    EXPECT_EQ(store->waitingRecords(), 4u) << "none committed";
    EXPECT_EQ(run.log().count("DEBUG：检查进入次数成功\n"), 3);
    EXPECT_EQ(run.log().count("DEBUG：检查进入次数失败\n"), 1);
    // Closes this test's connections and removes the source, so later tests cannot reach this
    // database.
    ConnectionPool::instance().closePool(-1);
    ConnectionPool::instance().setConnectionStringSource(nullptr);
}

TEST_F(SwipeHandlerFixture, BadPackagesAreNotSavedWhenSwitchedOff) {
    SwipeSettings settings;
    settings.saveBadPackages = false;
    SwipeHandler swipes = handler(settings);
    swipes.handleSwipe(fromController("garbage", 1));
    // The xml folder is never created when saving is off.
    EXPECT_FALSE(fs::exists(run.file("xml")));
}

// A desk reader card has no controller to answer, so the record is kept but nothing is sent.
TEST_F(SwipeHandlerFixture, DeskReaderCardsAreAlwaysKeptAndNeverAnswered) {
    SwipeHandler swipes = handler(SwipeSettings{});
    IdFields card;
    card.name = "张三";
    card.idNumber = "110101199001011234";
    swipes.handleLocalCard(card, "desk", 1);
    EXPECT_EQ(store->waitingRecords(), 1u);
    EXPECT_FALSE(controller.receive(milliseconds(200)).has_value());
}

// With the journal the acknowledgement waits for the disk: a record the
// journal cannot take is answered but never acknowledged, so the controller
// keeps it and sends it again.
TEST_F(SwipeHandlerFixture, TheJournalAcknowledgesOnlyWhatReachedTheDisk) {
    struct Case {
        const char* what;
        bool journalWritable;
    } cases[] = {{"journal on disk", true}, {"journal folder cannot be made", false}};
    // Each case raises the flag first, so the record flags and sequences are 501 and 502.
    int flag = 500;
    for (const Case& c : cases) {
        const std::string folder = run.file(std::string("journal-") + (c.journalWritable ? "ok" : "blocked"));
        // A plain file where the folder should be: no segment can be created.
        if (!c.journalWritable) writeFileBytes(folder, "not a folder");
        RecordStoreSettings settings;
        settings.journalFolder = folder;
        // The previous store is destroyed before a new one is built over the same spool.
        store.reset();
        store.emplace(settings, [](std::unique_ptr<DatabaseJob>) { return true; }, run.file("spool"),
                      [] { return std::time_t(0); });
        SwipeHandler swipes = handler(SwipeSettings{});
        ++flag;
        swipes.handleSwipe(fromController("12345678|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||" +
                                              std::to_string(flag),
                                          flag));
        auto answer = controller.receive(milliseconds(c.journalWritable ? 2000 : 300));
        // An acknowledgement arrives only when the journal folder could be used.
        ASSERT_EQ(answer.has_value(), c.journalWritable) << c.what;
        if (answer) {
            EXPECT_EQ(ackNumberOf(*answer), ackNumberOf(buildSyncAckFrame(static_cast<std::uint32_t>(flag))));
            RecordJournal journal(folder);
            // Each case has its own journal folder, so sequence 1 is this case's single record,
            // already on disk when the answer came.
            EXPECT_EQ(journal.lastSequence(), 1u) << "on disk before the acknowledgement";
        }
    }
}

// Acknowledgement latency as operators read it: from the message's arrival,
// so the time it waited in the worker queue counts.
TEST_F(SwipeHandlerFixture, AcknowledgementLatencyStartsWhenTheMessageArrived) {
    // Keeps only the receive times passed to swipeAcknowledged and ignores the other callbacks.
    struct Recorder : DecisionObserver {
        void swipeDecided(const SwipeRecord&, bool) override {}
        void reportReceived(const SwipeRecord&, bool) override {}
        void swipeAcknowledged(Clock::time_point receivedAt) override { acknowledged.push_back(receivedAt); }
        std::vector<Clock::time_point> acknowledged;
    } recorder;
    SwipeHandler swipes = handler(SwipeSettings{});
    swipes.setObserver(&recorder);

    QueuedMessage waited = fromController("12345678|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||601", 601);
    // Backdated by three seconds, as if the message had waited in the worker queue.
    waited.receivedAt = DecisionObserver::Clock::now() - std::chrono::seconds(3);
    const auto beforeUnstamped = DecisionObserver::Clock::now();
    swipes.handleSwipe(waited);
    swipes.handleSwipe(fromController("12345679|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||602", 602));

    ASSERT_EQ(recorder.acknowledged.size(), 2u);
    // The handler passes the message's own receivedAt through unchanged.
    EXPECT_EQ(recorder.acknowledged[0], waited.receivedAt);
    // The second message has no receive time set, so it is stamped during handling, no earlier
    // than the time taken before the first swipe.
    EXPECT_GE(recorder.acknowledged[1], beforeUnstamped) << "a message made without a receive time starts when handled";
}

// The ledger of kept passages serves the counts alone: without a count
// limit it would only grow with every swipe.
TEST_F(SwipeHandlerFixture, LedgerKeepsPassagesOnlyWhenCountsAreChecked) {
    struct Case {
        const char* what;
        // A pointer to the DecisionSettings field to set, or null for no limit.
        int DecisionSettings::*limit;
        std::size_t held;
    } cases[] = {
        {"no limit", nullptr, 0},
        {"entries per card", &DecisionSettings::limitInTimes, 1},
        {"persons inside", &DecisionSettings::limitRemainTimes, 1},
    };
    int sequence = 100;
    for (const Case& c : cases) {
        DecisionSettings decision;
        // Sets only the chosen limit to 5 and leaves the other at its default.
        if (c.limit) decision.*c.limit = 5;
        auto limits = std::make_unique<PassLimits>(PassLimitQueries{}, 0);
        // A reference is kept before the unique_ptr moves into the handler, so the ledger can
        // still be read afterwards.
        PassLimits& kept = *limits;
        SwipeSettings settings;
        settings.decide = true;
        SwipeHandler swipes(settings, decision, lists, &*store, std::move(limits), std::make_unique<OnlineChecks>());
        swipes.handleSwipe(fromController("12345678|1|DEV01|4|2026-12-12 09:00:00|1|1|1", ++sequence));
        // One decided swipe adds one passage when either count limit is set, and none otherwise.
        EXPECT_EQ(kept.ledger().size(), c.held) << c.what;
    }
}

}  // namespace
