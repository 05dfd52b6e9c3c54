// Who may store under a journal id: one live service at a time, decided by
// the lease row, with the clock of each claimant given by the test.

#include "service/store/record_journal_lease.h"

#include <gtest/gtest.h>

#include "tests/support/database_backends.h"
#include "tests/support/run_folder.h"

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
    JournalLease crashed("id", "host-a:1", "journal-a");
    EXPECT_EQ(claim(crashed, 0), Claim::Held);
    JournalLease restarted("id", "host-a:2", "journal-a"), other("id", "host-b:3", "journal-b");
    EXPECT_EQ(claim(restarted, 1), Claim::Held) << "its own journal: the position row is still its own";
    EXPECT_EQ(claim(other, 1), Claim::HeldElsewhere);
}

INSTANTIATE_TEST_SUITE_P(Backends, JournalLeaseTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });

}  // namespace
