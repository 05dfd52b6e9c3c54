#pragma once
// Keeps a journal id to one live service. Two services writing under one id
// would each skip the other's records as already stored. The id's row of
// tolvane_journal_lease names its holder and counts its renewals; the holder
// renews it inside every transaction that stores records under the id, so a
// service that has lost the id cannot commit under it. Another service takes
// the id once the holder has given it up, or has not renewed it for
// kAbandonedAfter on the taker's own clock (the hosts' clocks need not agree).
// A service starting on the holder's own journal takes it at once when the
// holder was a process of this boot of this machine that has ended: its
// previous run. A copy of the journal (a cloned machine, a copied run folder)
// has the same journal name but not the holder's boot, so it waits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "utility/db/db_connection.h"

namespace tolvane::store {

// Threads: the database worker running a journal drain, with the store's
// drain lock held; nothing else. No lock of its own.
class JournalLease {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kAbandonedAfter{60};
    static constexpr std::chrono::seconds kRenewEvery{15};

    // Whether `holder` (a name journalHolderName made) is a process of this
    // boot that has ended, or an earlier store of this process.
    using HolderEnded = std::function<bool(const std::string& holder)>;

    // `holder` names this service to the others (host, boot and process);
    // `journal` names its journal folder's entries.
    JournalLease(std::string journalId, std::string holder, std::string journal,
                 HolderEnded holderEnded = holderEndedOnThisBoot);

    static bool holderEndedOnThisBoot(const std::string& holder);

    enum class Claim {
        Held,                   // this service holds the id
        TakenFromOtherJournal,  // just taken over from another journal: its position means nothing here
        HeldElsewhere,          // another live service holds it (otherHolder)
    };
    // Inside the caller's transaction, which must commit for a taken or
    // renewed id to count. Throws DbError.
    Claim claim(DbConnection& connection, Clock::time_point now);
    // Gives the id up, inside the caller's transaction. Throws DbError.
    void release(DbConnection& connection);

    bool held() const { return held_; }
    bool renewalDue(Clock::time_point now) const { return !held_ || now - renewed_ >= kRenewEvery; }
    const std::string& otherHolder() const { return seenHolder_; }

private:
    struct Row {
        std::string holder, journal;
        long long renewals = 0;
        bool found = false;
    };
    Row read(DbConnection& connection);

    std::string id_, holder_, journal_;
    HolderEnded holderEnded_;
    bool held_ = false;
    bool everHeld_ = false;
    Clock::time_point renewed_{};
    // Another holder's row as last seen, and since when it has not changed.
    std::string seenHolder_;
    long long seenRenewals_ = -1;
    Clock::time_point seenSince_{};
};

// Creates the lease table when it is missing (committed at once).
void ensureJournalLeaseTable(DbConnection& connection);

// A name for this service among the holders: host, boot id, process and a
// random part, "<host>:<boot id>:<pid>:<random>".
std::string journalHolderName();

}  // namespace tolvane::store
