#pragma once
// Business serials already used once (app1), mirrored in a file so that a
// restart still refuses them.
//
// Threads: one per service, shared by every deciding thread (message
// workers, the desk-reader thread); lock_ guards the set, the loaded flag and
// the file, so a serial is claimed by one swipe only. Owns the set; the file
// is opened per claim and closed before the lock is let go.

#include <mutex>
#include <set>
#include <string>

#include "service/decision/swipe_decision.h"

namespace tolvane::swipe {

class UsedSerials : public decision::SerialClaims {
public:
    explicit UsedSerials(std::string path = "./已使用流水.txt") : path_(std::move(path)) {}
    Claim claim(const std::string& serial) override;

private:
    std::mutex lock_;
    std::string path_;
    bool loaded_ = false;
    std::set<std::string> used_;
};

}  // namespace tolvane::swipe
