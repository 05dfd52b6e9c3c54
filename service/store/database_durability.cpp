#include "service/store/database_durability.h"

#include <algorithm>
#include <cctype>

#include "utility/db/dbms_name.h"
#include "utility/log/run_log.h"

namespace tolvane::store {

namespace {

constexpr std::chrono::seconds kRetryWal{60};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Runs one statement with the driver committing it by itself: SQLite changes
// the journal mode and checkpoints only outside a transaction.
template <typename Read>
void outsideTransaction(DbConnection& connection, const std::string& statement, Read read) {
    connection.rollback();
    connection.setAutoCommit(true);
    try {
        DbStream stream(connection, statement);
        read(stream);
    } catch (...) {
        connection.setAutoCommit(false);
        throw;
    }
    connection.setAutoCommit(false);
}

}  // namespace

void DatabaseDurability::learn(DbConnection& connection) {
    const std::string name = lowered(dbmsName(connection));
    if (name.find("postgres") != std::string::npos) {
        mode_ = Mode::PostgresAsync;
        return;
    }
    if (name.find("sqlite") == std::string::npos) {
        mode_ = Mode::SyncedCommits;
        return;
    }
    std::string journalMode;
    try {
        outsideTransaction(connection, "PRAGMA journal_mode=WAL", [&](DbStream& stream) {
            if (!stream.eof()) stream >> journalMode;
        });
    } catch (const DbError& error) {
        logLine("数据库切换到WAL模式失败，稍后再试：%s\n", error.message.c_str());
    }
    if (lowered(journalMode) == "wal") {
        mode_ = Mode::SqliteWal;
        logLine("记录数据库使用WAL模式：提交不再逐次落盘，记录日志保留记录直到检查点写入磁盘\n");
    }
}

void DatabaseDurability::beginTransaction(DbConnection& connection, Clock::time_point now) {
    if (mode_ == Mode::Unknown || (retryWal_ && now >= nextTry_)) {
        mode_ = Mode::Unknown;
        learn(connection);
        // SQLite still in its old journal mode: its commits stay synced.
        retryWal_ = mode_ == Mode::Unknown;
        if (retryWal_) {
            mode_ = Mode::SyncedCommits;
            nextTry_ = now + kRetryWal;
        }
    }
    if (mode_ == Mode::PostgresAsync) DbStream lazyCommit(connection, "SET LOCAL synchronous_commit TO OFF");
}

bool DatabaseDurability::makeDurable(DbConnection& connection) {
    switch (mode_) {
    case Mode::SqliteWal: {
        // busy, frames in the WAL, frames copied into the database file: only
        // a checkpoint that copied every frame has synced them all.
        int busy = 1, frames = -1, copied = -1;
        outsideTransaction(connection, "PRAGMA wal_checkpoint(PASSIVE)", [&](DbStream& stream) {
            if (!stream.eof()) stream >> busy >> frames >> copied;
        });
        if (frames < 0) mode_ = Mode::Unknown;  // switched out of WAL by someone else: learn again
        return busy == 0 && frames >= 0 && frames == copied;
    }
    case Mode::PostgresAsync: {
        // A transaction that writes commits synchronously, which flushes the
        // server's WAL through every earlier commit.
        connection.rollback();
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
