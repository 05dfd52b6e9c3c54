#pragma once
// The console's accounts: a file the service owns (mode 0600), one line per
// account, "name<TAB>role<TAB>salt<TAB>hash" with salt and hash in hex. The
// hash is scrypt of the password (N=2^15, r=8, p=1); no password is stored.
//
// Threads: any; nothing is kept between calls but a lock that lets one
// hash run at a time (scrypt takes 32 MiB). The file is read at each
// check, so an account added while the service runs counts at once, and
// replaced whole, so a reader sees the old file or the new one.

#include <optional>
#include <string>
#include <vector>

namespace tolvane::web {

enum class Role { Viewer, Operator };

const char* roleName(Role role);
std::optional<Role> roleNamed(const std::string& name);

// Letters, digits and ._-@, 1 to 64 of them: safe in the file and in the log.
bool validAccountName(const std::string& name);

struct Account {
    std::string name;
    Role role = Role::Viewer;
    std::string salt;  // hex
    std::string hash;  // hex
};

class AccountFile {
public:
    explicit AccountFile(std::string gbkPath) : path_(std::move(gbkPath)) {}

    std::vector<Account> accounts() const;
    bool empty() const { return accounts().empty(); }

    // The account's role when the password is right. Takes as long for an
    // unknown name as for a wrong password.
    std::optional<Role> check(const std::string& name, const std::string& password) const;

    // Adds the account or replaces its password and role; false when the
    // file could not be written.
    bool set(const std::string& name, Role role, const std::string& password) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace tolvane::web
