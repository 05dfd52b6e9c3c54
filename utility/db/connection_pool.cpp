/*
 * Hands out pooled ODBC connections per database index and takes them back with a commit or a
 * rollback. getConnection creates an index's slots on first use from the size and
 * connection-string sources. It reserves a free slot under lock_ and opens that slot's connection
 * with the lock released. releaseConnection ends the transaction before it takes the lock, then
 * frees the slot and wakes the waiters on released_. A failed open gives the slot back and, when
 * no slot of the index is lent or open, forgets the index; closePool waits for every loan, then
 * destroys the connections outside the lock.
 */
#include "utility/db/connection_pool.h"

#include <cstdint>
#include <cstdio>

#include "utility/config/static_settings.h"
#include "utility/db/db_settings.h"
#include "utility/log/run_log.h"
#include "utility/process/thread_id.h"

namespace {

// Gives the value of one hex digit in either case, or -1 for any other character, which makes
// descramble return an empty string.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each connection starts with autocommit off, so its work stays open until releaseConnection
// commits or rolls back; a failed open throws DbError out of open.
std::unique_ptr<DbConnection> openConnection(const std::string& dsn) {
    auto connection = std::make_unique<DbConnection>();
    connection->open(dsn, false);
    connection->setMaxLongSize(102400);
    return connection;
}

}  // namespace

ConnectionPool& ConnectionPool::instance() {
    static ConnectionPool pool;
    return pool;
}

// Odd length or a non-hex character yields an empty string, and output stops at 1024 characters.
// Example: "C6" at position 0 gives (0*97 + 7 - 198) mod 256 = 65, which is "A".
std::string ConnectionPool::descramble(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::string();
    std::string text;
    for (std::size_t i = 0; i + 1 < hex.size() && text.size() < 1024; i += 2) {
        int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::string();
        const unsigned byte = static_cast<unsigned>(high * 16 + low);
        const unsigned position = static_cast<unsigned>(i / 2);
        text.push_back(static_cast<char>((position * 97 + 7 - byte) & 0xFF));
    }
    return text;
}

std::string ConnectionPool::connectionStringFor(int index) {
    return connectionStringFor(index, kConfigFile, applicationId());
}

// A scrambled string, when one is configured, wins over the plain one.
std::string ConnectionPool::connectionStringFor(int index, const std::string& configPath, int appId) {
    const DbSettings settings = loadDbSettings(index, appId, configPath);
    if (!settings.scrambledDsn.empty()) return descramble(settings.scrambledDsn);
    return settings.dsn;
}

void ConnectionPool::setConnectionStringSource(std::string (*source)(int)) {
    std::lock_guard<std::mutex> guard(lock_);
    // A null source puts back the default reader of the configuration.
    connectionStringSource_ = source ? source : static_cast<std::string (*)(int)>(&ConnectionPool::connectionStringFor);
}

void ConnectionPool::setPoolSizeSource(int (*source)(int)) {
    std::lock_guard<std::mutex> guard(lock_);
    poolSizeSource_ = source;
}

// Lists every slot of every open index, lent or free, with the low 32 bits of its connection's
// address; it is called with lock_ held.
std::string ConnectionPool::leakReport() {
    std::string lines;
    for (auto& [index, slots] : pools_) {
        for (Slot& slot : slots) {
            char line[512];
            std::snprintf(line, sizeof line, "db=%d, conn=%08X, thread=%d, file=%s, line=%d\n", index,
                          static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(slot.connection.get())),
                          slot.holderThread, slot.holderFile.c_str(), slot.holderLine);
            lines += line;
        }
    }
    return lines;
}

// The wait for a free connection, the open of a missing one and the outage
// bookkeeping share the pool's lock and its condition: one function, so the
// lock's span is seen whole.
DbConnection* ConnectionPool::getConnection(int index, const char* sourceFile, int sourceLine) {
    std::unique_lock<std::mutex> guard(lock_);
    if (pools_.find(index) == pools_.end()) {
        // A size of zero or less creates no slots, so every call for that index reads the settings
        // again and returns null.
        const int size = poolSizeSource_ ? poolSizeSource_(index) : loadDbSettings(index, applicationId()).poolSize;
        if (size <= 0) return nullptr;
        // The connection string is read once per creation of the index's slots and reused by every
        // later open.
        connectionStrings_[index] = connectionStringSource_(index);
        pools_[index] = std::vector<Slot>(static_cast<std::size_t>(size));
    }
    const auto waitStart = std::chrono::steady_clock::now();
    for (;;) {
        auto it = pools_.find(index);
        if (it == pools_.end()) return nullptr;  // closed meanwhile
        Slot* slot = nullptr;
        // Takes the last free slot whose connection is open and unbroken; failing that, it takes
        // the first free slot, which then needs an open.
        for (Slot& candidate : it->second)
            if (candidate.state == 0 && (!slot || (candidate.connection && !candidate.broken))) slot = &candidate;
        if (!slot) {
            // Wakes on a release or every 100 ms, so the leak check below still runs when nothing
            // is returned.
            released_.wait_for(guard, std::chrono::milliseconds(100));
            // The delay counts from the start of this call. The report goes out once per process,
            // since nothing here clears leakReported_.
            if (!leakReported_ && std::chrono::steady_clock::now() - waitStart >= leakReportDelay_) {
                leakReported_ = true;
                logLine("可能有连接未释放！连接信息：\n%s", leakReport().c_str());
            }
            continue;
        }
        slot->state = 1;
        slot->holderThread = currentThreadId();
        slot->holderFile = sourceFile ? sourceFile : "";
        slot->holderLine = sourceLine;
        if (slot->connection && !slot->broken) return slot->connection.get();

        // First loan, or the link broke while it was lent before: open it
        // anew without the lock. The slot stays reserved, so closePool waits.
        std::unique_ptr<DbConnection> stale = std::move(slot->connection);
        // Copied because the map may change once the lock is dropped.
        const std::string dsn = connectionStrings_[index];
        guard.unlock();
        stale.reset();
        std::unique_ptr<DbConnection> fresh;
        try {
            fresh = openConnection(dsn);
        } catch (const DbError& error) {
            logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
            // A failed open is recorded on the index's status, counted in openFailures_, and
            // answered with null.
            status(index).couldNotConnect(error);
        }
        guard.lock();
        slot->broken = false;
        if (fresh) {
            slot->connection = std::move(fresh);
            return slot->connection.get();
        }
        openFailures_.fetch_add(1);
        // The reservation is undone and the waiters woken, since one of them may take this slot
        // and try its own open.
        slot->state = 0;
        slot->holderThread = 0;
        slot->holderFile.clear();
        slot->holderLine = 0;
        released_.notify_all();
        // An index none of whose connections is open is forgotten, so the
        // next loan reads its settings again.
        bool anyInUse = false;
        for (const Slot& other : pools_[index]) anyInUse = anyInUse || other.state != 0 || other.connection;
        if (!anyInUse) {
            pools_.erase(index);
            connectionStrings_.erase(index);
        }
        return nullptr;
    }
}

// A null connection returns true. A commit that throws is rolled back, the slot is marked broken
// so its next loan opens it anew, and false is returned.
bool ConnectionPool::releaseConnection(DbConnection* connection, bool ok, int index, bool broken) {
    if (!connection) return true;
    // The slot is still lent to this caller: the transaction ends without the lock.
    bool done = true;
    try {
        if (ok && !broken) {
            connection->commit();
        } else {
            connection->rollback();
        }
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        connection->rollback();
        broken = true;
        done = false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    auto it = pools_.find(index);
    // An index without slots leaves nothing to free; the transaction's result is still returned.
    if (it == pools_.end()) return done;
    // Slots are matched by the connection's address.
    for (Slot& slot : it->second) {
        if (slot.connection.get() != connection) continue;
        slot.state = 0;
        slot.holderThread = 0;
        slot.holderFile.clear();
        slot.holderLine = 0;
        if (broken) slot.broken = true;
    }
    released_.notify_all();
    return done;
}

void ConnectionPool::closePool(int index) {
    if (index == -1) {
        // -1 walks indices 0 to 9 in turn, each one waiting for its own loans.
        for (int i = 0; i <= 9; ++i) closePool(i);
        return;
    }
    std::unique_lock<std::mutex> guard(lock_);
    // Waits until no slot is lent, including slots whose borrower is still opening them, so no
    // connection is destroyed under its user.
    released_.wait(guard, [&] {
        auto it = pools_.find(index);
        if (it == pools_.end()) return true;
        for (const Slot& slot : it->second)
            if (slot.state == 1) return false;
        return true;
    });
    auto it = pools_.find(index);
    if (it == pools_.end()) return;
    // Moved into a local so the connections are destroyed when it leaves scope, which is after the
    // unlock.
    std::vector<Slot> closing = std::move(it->second);
    pools_.erase(it);
    connectionStrings_.erase(index);
    guard.unlock();  // the connections close without the lock
}
