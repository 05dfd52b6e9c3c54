#include "service/store/database_durability.h"

#include <optional>

#include "utility/db/dbms_name.h"
#include "utility/log/run_log.h"
#include "utility/text/ascii_case.h"

namespace tolvane::store {

namespace {

constexpr std::chrono::seconds kRetryWal{60};

// Runs one statement with the driver committing it by itself: SQLite changes
// the journal mode and checkpoints only outside a transaction. The statement's
// own failure is returned; a connection the driver will not take back out of
// autocommit throws, since its next transaction would commit statement by
// statement.
template <typename Read>
std::optional<DbError> outsideTransaction(DbConnection& connection, const std::string& statement, Read read) {
    connection.rollback();
    connection.setAutoCommit(true);
    std::optional<DbError> failed;
    try {
        DbStream stream(connection, statement);
        read(stream);
    } catch (const DbError& error) {
        failed = error;
    }
    connection.setAutoCommit(false);
    return failed;
}

// The same, for statements whose failure the caller does not handle itself.
template <typename Read>
void runOutsideTransaction(DbConnection& connection, const std::string& statement, Read read) {
    if (auto failed = outsideTransaction(connection, statement, read)) throw *failed;
}

}  // namespace

void DatabaseDurability::learn(DbConnection& connection) {
    const std::string name = asciiLowercase(dbmsName(connection));
    if (name.find("postgres") != std::string::npos)
        mode_ = Mode::PostgresAsync;
    else if (name.find("sqlite") != std::string::npos)
        mode_ = Mode::Sqlite;
    else
        mode_ = Mode::SyncedCommits;
}

void DatabaseDurability::switchToWal(DbConnection& connection, Clock::time_point now) {
    std::string journalMode;
    if (const auto failed = outsideTransaction(connection, "PRAGMA journal_mode=WAL", [&](DbStream& stream) {
            if (!stream.eof()) stream >> journalMode;
        }))
        logLine("数据库切换到WAL模式失败，稍后再试：%s\n", failed->message.c_str());
    wal_ = asciiLowercase(journalMode) == "wal";
    if (wal_)
        logLine("记录数据库使用WAL模式：提交不再逐次落盘，记录日志保留记录直到检查点写入磁盘\n");
    else
        nextWalTry_ = now + kRetryWal;
}

void DatabaseDurability::beginTransaction(DbConnection& connection, Clock::time_point now) {
    if (mode_ == Mode::Unknown) learn(connection);
    if (mode_ == Mode::Sqlite && !wal_ && now >= nextWalTry_) switchToWal(connection, now);
    if (mode_ == Mode::PostgresAsync) DbStream lazyCommit(connection, "SET LOCAL synchronous_commit TO OFF");
}

bool DatabaseDurability::makeDurable(DbConnection& connection) {
    switch (mode_) {
    case Mode::Sqlite: {
        // The checkpoint syncs only on a connection that syncs at all.
        int level = 1;
        runOutsideTransaction(connection, "PRAGMA synchronous", [&](DbStream& stream) {
            if (!stream.eof()) stream >> level;
        });
        if (level == 0) runOutsideTransaction(connection, "PRAGMA synchronous=NORMAL", [](DbStream&) {});
        // busy, frames in the WAL, frames copied into the database file.
        int busy = 1, frames = -1, copied = -1;
        runOutsideTransaction(connection, "PRAGMA wal_checkpoint(PASSIVE)", [&](DbStream& stream) {
            if (!stream.eof()) stream >> busy >> frames >> copied;
        });
        if (busy != 0) return false;  // another connection checkpoints: try again later
        // Not (or no longer) in WAL mode: every commit synced itself, and
        // leaving WAL mode checkpointed what was there.
        if (frames < 0) {
            wal_ = false;
            return true;
        }
        // Only a checkpoint that copied every frame has synced them all.
        return frames == copied;
    }
    case Mode::PostgresAsync: {
        // A transaction that writes, committed synchronously whatever the
        // server's default, flushes the server's WAL through every earlier commit.
        connection.rollback();
        { DbStream syncCommit(connection, "SET LOCAL synchronous_commit TO on"); }
        { DbStream flush(connection, "SELECT txid_current()"); }
        connection.commit();
        return true;
    }
    case Mode::Unknown:
    case Mode::SyncedCommits:
        break;
    }
    return true;
}

}  // namespace tolvane::store
