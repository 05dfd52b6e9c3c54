/*
 * Implements the journal lease with guarded updates followed by read-backs: claim renews a held id
 * under a holder condition, inserts the row when there is none, and otherwise takes the row with
 * an update that matches the holder and renewal count it just read. Each write is followed by
 * reading the row again, and that read decides who holds the id, because the update alone cannot
 * show whether it changed anything. The seen* fields carry another holder's row from call to call,
 * so its age is measured on this process's steady clock.
 */
#include "service/store/record_journal_lease.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <unistd.h>

namespace tolvane::store {

namespace {

// The kernel's boot id changes on each boot; the result stays empty when the file cannot be read.
std::string thisBootId() {
    std::string id;
    std::ifstream("/proc/sys/kernel/random/boot_id") >> id;
    return id;
}

}  // namespace

JournalLease::JournalLease(std::string journalId, std::string holder, std::string journal, HolderEnded holderEnded)
    : id_(std::move(journalId)), holder_(std::move(holder)), journal_(std::move(journal)),
      holderEnded_(std::move(holderEnded)) {}

bool JournalLease::holderEndedOnThisBoot(const std::string& holder) {
    // "<host>:<boot id>:<pid>:<random>"; an older name without the boot is never ours.
    const std::size_t randomAt = holder.rfind(':');
    if (randomAt == std::string::npos || randomAt == 0) return false;
    const std::size_t pidAt = holder.rfind(':', randomAt - 1);
    if (pidAt == std::string::npos || pidAt == 0) return false;
    const std::size_t bootAt = holder.rfind(':', pidAt - 1);
    if (bootAt == std::string::npos) return false;
    const std::string boot = holder.substr(bootAt + 1, pidAt - bootAt - 1);
    const std::string bootNow = thisBootId();
    // An empty boot id never matches, so an unreadable boot id never makes a holder count as
    // ended.
    if (boot.empty() || boot != bootNow) return false;
    char* end = nullptr;
    const long pid = std::strtol(holder.c_str() + pidAt + 1, &end, 10);
    // The pid must fill exactly the text between its two colons and be positive.
    if (end != holder.c_str() + randomAt || pid <= 0) return false;
    // This very process: a store made before the one asking (the service
    // makes one; tests make them again on one journal).
    if (pid == ::getpid()) return true;
    // Signal 0 only probes. ESRCH means no such process; success or any other error means a
    // process with that pid still exists, so the holder counts as live.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

JournalLease::Row JournalLease::read(DbConnection& connection) {
    DbStream query(connection,
                   "SELECT holder, journal, renewals FROM tolvane_journal_lease WHERE journal_id = :id<char[256]>");
    query << id_;
    Row row;
    if (query.eof()) return row;
    query >> row.holder >> row.journal >> row.renewals;
    row.found = true;
    return row;
}

JournalLease::Claim JournalLease::claim(DbConnection& connection, Clock::time_point now) {
    if (held_) {
        {
            DbStream renew(connection, "UPDATE tolvane_journal_lease SET renewals = renewals + 1 "
                                       "WHERE journal_id = :id<char[256]> AND holder = :holder<char[256]>");
            renew << id_ << holder_;
        }
        // A taker that committed first leaves the update nothing to change.
        if (read(connection).holder == holder_) {
            renewed_ = now;
            return Claim::Held;
        }
        // Once the id is lost, the row is handled below like any other holder's row, including the
        // wait.
        held_ = false;
    }
    const Row row = read(connection);
    if (!row.found) {
        // The first service under this id (or the first since the lease table
        // came): the position row, if any, is its own.
        DbStream insert(connection, "INSERT INTO tolvane_journal_lease (journal_id, holder, journal, renewals) "
                                    "VALUES (:id<char[256]>, :holder<char[256]>, :journal<char[256]>, 0)");
        insert << id_ << holder_ << journal_;
        held_ = everHeld_ = true;
        renewed_ = now;
        return Claim::Held;
    }
    // Until this service first holds it; one that lost it waits like any other.
    const bool previousRun = !everHeld_ && row.journal == journal_ && holderEnded_ && holderEnded_(row.holder);
    // An empty holder (a released id), a row already naming this service, or its ended previous
    // run skips the wait.
    if (!row.holder.empty() && row.holder != holder_ && !previousRun) {
        if (row.holder != seenHolder_ || row.renewals != seenRenewals_) {
            seenHolder_ = row.holder;
            seenRenewals_ = row.renewals;
            seenSince_ = now;
        }
        // Any change of holder or renewal count restarts the wait. A holder renewing every 15 s
        // keeps resetting seenSince_, so the id is taken only after 60 s with the row unchanged.
        if (now - seenSince_ < kAbandonedAfter) return Claim::HeldElsewhere;
    }
    {
        // Matching the exact holder and count just read means that of two takers working from the
        // same read, only one changes the row.
        DbStream take(connection,
                      "UPDATE tolvane_journal_lease SET holder = :holder<char[256]>, journal = :journal<char[256]>, "
                      "renewals = renewals + 1 WHERE journal_id = :id<char[256]> AND holder = :was<char[256]> "
                      "AND renewals = :renewals<bigint>");
        take << holder_ << journal_ << id_ << row.holder << row.renewals;
    }
    const Row after = read(connection);
    if (after.holder != holder_) {
        seenHolder_ = after.holder;
        seenRenewals_ = after.renewals;
        seenSince_ = now;
        return Claim::HeldElsewhere;
    }
    held_ = everHeld_ = true;
    renewed_ = now;
    // Compares against the journal named before the take, telling the caller that the position
    // under this id came from another journal folder.
    return row.journal == journal_ ? Claim::Held : Claim::TakenFromOtherJournal;
}

void JournalLease::release(DbConnection& connection) {
    if (!held_) return;
    DbStream release(connection, "UPDATE tolvane_journal_lease SET holder = '', renewals = renewals + 1 "
                                 "WHERE journal_id = :id<char[256]> AND holder = :holder<char[256]>");
    release << id_ << holder_;
    held_ = false;
}

void ensureJournalLeaseTable(DbConnection& connection) {
    DbStream create(connection,
                    "CREATE TABLE IF NOT EXISTS tolvane_journal_lease (journal_id VARCHAR(200) PRIMARY KEY, "
                    "holder VARCHAR(200) NOT NULL, journal VARCHAR(200) NOT NULL, renewals BIGINT NOT NULL)");
    connection.commit();
}

std::string journalHolderName() {
    // Passing one byte less than the buffer keeps the name terminated if gethostname truncates it.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::random_device random;
    char name[200];
    // The precisions cap the host at 100 and the boot id at 40 characters, keeping the name within
    // name[200] and the VARCHAR(200) holder column.
    std::snprintf(name, sizeof name, "%.100s:%.40s:%d:%08x", host, thisBootId().c_str(), static_cast<int>(::getpid()),
                  random());
    return name;
}

}  // namespace tolvane::store
