// Who may store under a journal id: one live service at a time, decided by
// the lease row, with the clock of each claimant given by the test.

#include "service/store/record_journal_lease.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/database_backends.h"
#include "tests/support/run_folder.h"

using namespace tolvane::store;

namespace {

using Claim = JournalLease::Claim;
using Clock = JournalLease::Clock;

class JournalLeaseTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        connection.open(freshDatabase(GetParam(), run), false);
        ensureJournalLeaseTable(connection);
    }
    // One claim in a transaction of its own, at `seconds` after the start.
    Claim claim(JournalLease& lease, int seconds) {
        const Claim result = lease.claim(connection, start + std::chrono::seconds(seconds));
        connection.commit();
        return result;
    }

    RunFolder run;
    DbConnection connection;
    const Clock::time_point start = Clock::now();
};

TEST_P(JournalLeaseTest, OneLiveHolderAtATime) {
    JournalLease first("id", "host-a:1", "journal-a"), second("id", "host-b:2", "journal-b");
    const int silent = static_cast<int>(JournalLease::kAbandonedAfter.count());

    EXPECT_EQ(claim(first, 0), Claim::Held);
    EXPECT_EQ(claim(second, 0), Claim::HeldElsewhere);
    EXPECT_EQ(second.otherHolder(), "host-a:1");
    EXPECT_EQ(claim(first, silent - 1), Claim::Held) << "renewed";
    EXPECT_EQ(claim(second, silent + 1), Claim::HeldElsewhere) << "a renewal starts the wait again";
    EXPECT_EQ(claim(second, 2 * silent), Claim::HeldElsewhere) << "renewed a wait ago less a second";
    EXPECT_EQ(claim(second, 2 * silent + 1), Claim::TakenFromOtherJournal) << "not renewed for the whole wait";
    EXPECT_EQ(claim(first, 2 * silent + 1), Claim::HeldElsewhere) << "taken: the former holder stores nothing";
    EXPECT_EQ(claim(second, 2 * silent + 30), Claim::Held);
    EXPECT_EQ(claim(first, 3 * silent + 10), Claim::HeldElsewhere) << "nor takes it back while it is renewed";

    second.release(connection);
    connection.commit();
    EXPECT_EQ(claim(first, 3 * silent + 10), Claim::TakenFromOtherJournal) << "given up: taken at once";
}

TEST_P(JournalLeaseTest, AServiceStartedAgainOnItsJournalTakesTheIdAtOnce) {
    auto ended = [](const std::string& holder) { return holder == "host-a:1"; };
    JournalLease crashed("id", "host-a:1", "journal-a");
    EXPECT_EQ(claim(crashed, 0), Claim::Held);
    JournalLease restarted("id", "host-a:2", "journal-a", ended), other("id", "host-b:3", "journal-b", ended);
    EXPECT_EQ(claim(restarted, 1), Claim::Held) << "its own journal: the position row is still its own";
    EXPECT_EQ(claim(other, 1), Claim::HeldElsewhere);
}

TEST_P(JournalLeaseTest, ACopyOfALiveServicesJournalWaits) {
    // A cloned machine or a copied run folder has the journal's name, but its
    // holder is alive elsewhere: taking the id at once would trust a position
    // that the copy's own new entries never reached.
    auto ended = [](const std::string&) { return false; };
    JournalLease original("id", "host-a:1", "journal-a");
    EXPECT_EQ(claim(original, 0), Claim::Held);
    JournalLease copy("id", "host-a:2", "journal-a", ended);
    EXPECT_EQ(claim(copy, 1), Claim::HeldElsewhere);
    EXPECT_EQ(claim(original, 30), Claim::Held);
    EXPECT_EQ(claim(copy, 80), Claim::HeldElsewhere) << "renewed meanwhile";
}

TEST(JournalHolder, EndedOnlyWhenAProcessOfThisBootIsGone) {
    const std::string mine = journalHolderName();
    const std::size_t pidAt = mine.rfind(':', mine.rfind(':') - 1);
    const std::string bootPrefix = mine.substr(0, pidAt + 1);  // "<host>:<boot id>:"
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const struct {
        std::string holder;
        bool ended;
    } cases[] = {
        {bootPrefix + std::to_string(::getpid()) + ":0000abcd", true},    // an earlier store of this process
        {bootPrefix + std::to_string(::getppid()) + ":0000abcd", false},  // alive on this boot
        {bootPrefix + std::to_string(gone) + ":0000abcd", true},          // ended on this boot
        {"host:00000000-0000-0000-0000-000000000000:" + std::to_string(gone) + ":0000abcd", false},  // another boot
        {"host:" + std::to_string(gone) + ":0000abcd", false},            // a name without a boot
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(JournalLease::holderEndedOnThisBoot(c.holder), c.ended) << c.holder;
}

INSTANTIATE_TEST_SUITE_P(Backends, JournalLeaseTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });

}  // namespace
