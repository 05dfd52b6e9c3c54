// The health view's account of a database: which failures count as the
// database out of reach, and what a later success keeps of the last error.

#include "utility/db/database_status.h"

#include <gtest/gtest.h>

namespace {

using State = DatabaseStatus::State;

// Each case starts from a fresh status and records one failed write at time 100. Errors that speak
// of a lost or refused connection, or a database file that cannot be opened, give Unreachable
// whatever their SQLSTATE. Locks, missing tables, constraints and statement timeouts give Failing.
TEST(DatabaseStatus, AWriteErrorIsUnreachableOnlyWhenTheLinkFailed) {
    const struct {
        const char* message;
        const char* sqlState;
        State expected;
    } cases[] = {
        {"could not connect to server: Connection refused", "08001", State::Unreachable},
        {"server closed the connection unexpectedly", "08S01", State::Unreachable},
        {"server closed the connection unexpectedly", "HY000", State::Unreachable},
        {"unable to open database file (14)", "HY000", State::Unreachable},
        {"database is locked (5)", "HY000", State::Failing},
        {"no such table: records (1)", "HY000", State::Failing},
        {"ERROR: relation \"records\" does not exist", "42P01", State::Failing},
        {"UNIQUE constraint failed: records.id (19)", "HY000", State::Failing},
        {"ERROR: canceling statement due to statement timeout", "57014", State::Failing},
    };
    for (const auto& c : cases) {
        DatabaseStatus status;
        status.writeFailed(DbError(c.message, "INSERT", "", c.sqlState), 100);
        const DatabaseStatus::Snapshot snapshot = status.snapshot();
        EXPECT_EQ(snapshot.state, c.expected) << c.message;
        // The error is kept whole, with its message, SQLSTATE and time.
        ASSERT_TRUE(snapshot.lastError) << c.message;
        EXPECT_EQ(snapshot.lastError->message, c.message);
        EXPECT_EQ(snapshot.lastError->sqlState, c.sqlState);
        EXPECT_EQ(snapshot.lastError->time, 100);
    }
}

// A fresh status is Unknown with no error on record.
TEST(DatabaseStatus, ASuccessEndsTheFailureAndKeepsItsErrorForTheRecord) {
    DatabaseStatus status;
    EXPECT_EQ(status.snapshot().state, State::Unknown);
    EXPECT_FALSE(status.snapshot().lastError);

    status.wrote(10);
    // The earlier success time stays at 10 through the failure.
    status.couldNotConnect(DbError("unable to open database file", "", "", "HY000"), 20);
    DatabaseStatus::Snapshot snapshot = status.snapshot();
    EXPECT_EQ(snapshot.state, State::Unreachable);
    EXPECT_EQ(snapshot.lastSuccess, 10);

    // A refused connection is out of reach whatever the driver's words.
    status.couldNotConnect(DbError("password authentication failed", "", "", "28P01"), 30);
    EXPECT_EQ(status.snapshot().state, State::Unreachable);

    // The success at 40 sets the state back to Ok but keeps the error from time 30 as the last
    // error.
    status.wrote(40);
    snapshot = status.snapshot();
    EXPECT_EQ(snapshot.state, State::Ok);
    EXPECT_EQ(snapshot.lastSuccess, 40);
    ASSERT_TRUE(snapshot.lastError);
    EXPECT_EQ(snapshot.lastError->time, 30);
    EXPECT_EQ(snapshot.lastError->sqlState, "28P01");
}

}  // namespace
