#pragma once
// Open ODBC connections per database index 0-9, created on first use and
// lent to one caller at a time. The connection string comes from "dbstr" or,
// scrambled, "dbstr-crypt" of section db<index> (for index 0 db<appid>
// first; falling back to "db"), and reaches the driver manager whole.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utility/db/database_status.h"
#include "utility/db/db_connection.h"

// Threads: message workers (counts, serial lookups), database workers (record
// batches and spool replays), readers of stored records, and main (closePool
// at shutdown). lock_, the pool lock, guards pools_, connectionStrings_ and the
// leak flag and serialises every loan and return. No connection is opened,
// closed or committed under it: a caller reserves a slot under the lock
// (marking it lent), opens its connection without the lock and publishes it
// under the lock again, so a database that does not answer holds up only the
// callers that need it. A caller waiting for a free slot waits on released_.
// The statuses keep their own lock (any thread writes, the console reads).
// A lent slot and its connection belong to the borrowing thread until it is
// returned. The test hooks are set before the first loan; the leak delay has
// no lock.
class ConnectionPool {
public:
    static ConnectionPool& instance();

    // A lent connection, or null when none could be opened for the index.
    // Waits while every connection of the index is lent. Each slot opens its
    // connection at its first loan.
    DbConnection* getConnection(int index, const char* sourceFile, int sourceLine);

    // Commits (ok) or rolls back, then frees the connection. A connection
    // whose link broke is opened anew before it is lent again. False when the
    // commit failed: the work was rolled back and the connection is opened
    // anew. A caller whose data must not be lost commits itself first.
    bool releaseConnection(DbConnection* connection, bool ok, int index, bool broken = false);

    // Connections that could not be opened since the start (for the metrics).
    unsigned long openFailures() const { return openFailures_.load(); }

    // How the database of the index is doing: a failed open is recorded here,
    // the record store's writes too. Indices outside 0-9 share one status.
    DatabaseStatus& status(int index) { return statuses_[statusSlot(index)]; }

    // Waits for the index's connections to come back and closes them; -1: all.
    void closePool(int index);

    // "dbstr-crypt" back to text: hex pairs, byte i gives (i*97 + 7 - byte) mod 256.
    static std::string descramble(const std::string& hex);
    // The connection string configured for the index (of this application,
    // or of `appId`).
    static std::string connectionStringFor(int index);
    static std::string connectionStringFor(int index, const std::string& configPath, int appId);

    // Test hooks: where connection strings come from and how long a caller
    // waits before the leak report.
    void setConnectionStringSource(std::string (*source)(int index));
    void setPoolSizeSource(int (*source)(int index));
    void setLeakReportDelay(std::chrono::milliseconds delay) { leakReportDelay_ = delay; }

private:
    struct Slot {
        std::unique_ptr<DbConnection> connection;  // null until its first loan
        int state = 0;  // 0 free, 1 lent (or being opened by its borrower)
        int holderThread = 0;
        std::string holderFile;
        int holderLine = 0;
        bool broken = false;
    };

    ConnectionPool() = default;
    std::string leakReport();
    static std::size_t statusSlot(int index) { return index >= 0 && index <= 9 ? static_cast<std::size_t>(index) : 10; }

    std::mutex lock_;
    std::condition_variable released_;
    std::map<int, std::vector<Slot>> pools_;
    std::map<int, std::string> connectionStrings_;
    bool leakReported_ = false;
    std::atomic<unsigned long> openFailures_{0};
    std::array<DatabaseStatus, 11> statuses_;
    std::chrono::milliseconds leakReportDelay_{1000};
    std::string (*connectionStringSource_)(int) = static_cast<std::string (*)(int)>(&ConnectionPool::connectionStringFor);
    int (*poolSizeSource_)(int) = nullptr;
};

// Lends a connection for one scope; returns it with rollback unless
// release(true) was called. Used on the borrowing thread only.
class PooledConnection {
public:
    PooledConnection(int index, const char* sourceFile, int sourceLine)
        : index_(index), connection_(ConnectionPool::instance().getConnection(index, sourceFile, sourceLine)) {}
    ~PooledConnection() { release(false); }
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;

    DbConnection* get() const { return connection_; }
    explicit operator bool() const { return connection_ != nullptr; }
    // False when the commit failed (see ConnectionPool::releaseConnection).
    bool release(bool ok, bool broken = false) {
        bool done = true;
        if (connection_) done = ConnectionPool::instance().releaseConnection(connection_, ok, index_, broken);
        connection_ = nullptr;
        return done;
    }

private:
    int index_;
    DbConnection* connection_;
};
