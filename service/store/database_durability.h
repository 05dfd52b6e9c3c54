#pragma once
// How the record drain's commits reach the disk. The record journal already
// holds every acknowledged record on disk, so the database's commits need not
// be synced one by one: SQLite runs in WAL mode, whose commits the SQLite
// driver does not sync (synchronous=NORMAL), and PostgreSQL commits the
// drain's transactions asynchronously. Power loss can then undo the newest
// commits, whole and in order, records and journal position together; so the
// journal is trimmed, and the confirmed position written, only through what a
// durable point has made safe: a completed WAL checkpoint (SQLite syncs the
// WAL and the database file in it; a file not in WAL mode synced each
// commit) or one synchronous commit, which flushes the server's WAL over
// every earlier commit (PostgreSQL). Any other database keeps the driver's
// own commits, and every commit counts as durable.
//
// Threads: the database worker running the journal drain, one at a time (the
// store's drain lock). No lock of its own; owns no connection (each call
// borrows the drain's).

#include <chrono>
#include <string>

#include "utility/db/db_connection.h"

namespace tolvane::store {

class DatabaseDurability {
public:
    enum class Mode { Unknown, SyncedCommits, Sqlite, PostgresAsync };
    using Clock = std::chrono::steady_clock;

    // Run first in each drain transaction. Learns the database when not known
    // yet and switches SQLite to WAL (which needs a moment without a
    // transaction; a busy database is tried again a minute later), then asks
    // for a lazy commit where the database needs asking. Throws DbError.
    void beginTransaction(DbConnection& connection, Clock::time_point now);

    // True when commits may still be lost on power failure until makeDurable.
    // SQLite counts as lazy even before WAL mode is on: a file switched by an
    // earlier run is in WAL mode whatever this run managed.
    bool lazy() const { return mode_ == Mode::Sqlite || mode_ == Mode::PostgresAsync; }
    Mode mode() const { return mode_; }

    // Makes every commit before the call durable, outside any transaction of
    // the caller's (the connection's open one is rolled back); false when
    // that could not be shown, and then nothing may be trimmed.
    bool makeDurable(DbConnection& connection);

private:
    void learn(DbConnection& connection);
    void switchToWal(DbConnection& connection, Clock::time_point now);

    Mode mode_ = Mode::Unknown;
    bool wal_ = false;  // SQLite: the file is in WAL mode, as far as known
    Clock::time_point nextWalTry_{};
};

}  // namespace tolvane::store
