/*
 * Keeps the console's accounts in a text file with one tab-separated line per account: name, role,
 * hex salt and hex scrypt hash. accounts() reads and filters that file on every call. check()
 * hashes a password under an account's salt and compares the result in constant time. set()
 * rewrites the whole file with a fresh salt for one account. All hashing goes through one mutex,
 * so logins and changes are hashed one at a time.
 */
#include "service/web/web_accounts.h"

#include <cctype>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "utility/text/file_name.h"

namespace tolvane::web {

namespace {

// scrypt needs about 128·N·r bytes: 128 × 32768 × 8 is 32 MiB, within the 64 MiB allowed.
constexpr std::uint64_t kScryptN = 1u << 15;
constexpr std::uint64_t kScryptR = 8;
constexpr std::uint64_t kScryptP = 1;
constexpr std::uint64_t kScryptMaxMemory = 64u * 1024 * 1024;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// Lowercase, two digits per byte, high nibble first: the form isHex accepts.
std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string unhex(const std::string& text) {
    std::string bytes;
    // Meant for text that has passed isHex, which guarantees an even length and valid digits, so
    // stoi does not throw here.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// One hash at a time: each takes 32 MiB, and a crowd of logins must not
// take the host's memory.
std::mutex hashing;

// scrypt of the password under the salt (raw bytes); empty when it failed.
std::string scrypt(const std::string& password, const std::string& salt) {
    std::lock_guard<std::mutex> guard(hashing);
    unsigned char key[kHashBytes];
    if (EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                       salt.size(), kScryptN, kScryptR, kScryptP, kScryptMaxMemory, key, sizeof key) != 1)
        return std::string();
    return std::string(reinterpret_cast<const char*>(key), sizeof key);
}

bool isHex(const std::string& text) {
    // Uppercase digits fail this test, so accounts() skips any line written with them.
    return !text.empty() && text.size() % 2 == 0 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

const char* roleName(Role role) { return role == Role::Operator ? "operator" : "viewer"; }

std::optional<Role> roleNamed(const std::string& name) {
    if (name == "viewer") return Role::Viewer;
    if (name == "operator") return Role::Operator;
    return std::nullopt;
}

bool validAccountName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' && c != '@') return false;
    return true;
}

std::vector<Account> AccountFile::accounts() const {
    std::vector<Account> accounts;
    std::istringstream lines(readWholeFile(path_));
    std::string line;
    // The file is read afresh on each call, so edits to it apply to the next check without a
    // restart.
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Account account;
        std::string role;
        // Lines with fewer than four fields are skipped. The hash runs to the line's end, so a
        // stray CR there fails isHex and drops the line.
        if (!std::getline(fields, account.name, '\t') || !std::getline(fields, role, '\t') ||
            !std::getline(fields, account.salt, '\t') || !std::getline(fields, account.hash))
            continue;
        const std::optional<Role> known = roleNamed(role);
        if (!known || !validAccountName(account.name) || !isHex(account.salt) || !isHex(account.hash)) continue;
        account.role = *known;
        accounts.push_back(std::move(account));
    }
    return accounts;
}

std::optional<Role> AccountFile::check(const std::string& name, const std::string& password) const {
    const std::vector<Account> all = accounts();
    const Account* found = nullptr;
    // There is no break, so when a name is listed twice the last line wins.
    for (const Account& account : all)
        if (account.name == name) found = &account;
    // An unknown name costs the same hash, so timing does not tell names apart.
    static const std::string kNobodySalt(kSaltBytes, '\0');
    const std::string expected = found ? unhex(found->hash) : std::string(kHashBytes, '\0');
    const std::string got = scrypt(password, found ? unhex(found->salt) : kNobodySalt);
    const bool same = got.size() == expected.size() && !got.empty() &&
                      CRYPTO_memcmp(got.data(), expected.data(), got.size()) == 0;
    // A password that happens to match the zero hash still fails for an unknown name.
    if (!found || !same) return std::nullopt;
    return found->role;
}

bool AccountFile::set(const std::string& name, Role role, const std::string& password) const {
    unsigned char salt[kSaltBytes];
    // Every set draws a fresh salt, so the same password never yields the same stored hash twice.
    if (RAND_bytes(salt, sizeof salt) != 1) return false;
    const std::string saltBytes(reinterpret_cast<const char*>(salt), sizeof salt);
    const std::string hash = scrypt(password, saltBytes);
    if (hash.empty()) return false;
    std::string text = "# name\trole\tsalt\tscrypt(N=32768,r=8,p=1)\n";
    // Other accounts keep their file order and the set account moves to the end. Malformed lines
    // and comment lines are not carried over.
    for (const Account& account : accounts())
        if (account.name != name)
            text += account.name + '\t' + roleName(account.role) + '\t' + account.salt + '\t' + account.hash + '\n';
    text += name + '\t' + roleName(role) + '\t' + hex(salt, sizeof salt) + '\t' +
            hex(reinterpret_cast<const unsigned char*>(hash.data()), hash.size()) + '\n';
    // The replacement keeps the mode of the file it replaces: make that 0600 first.
    const std::string onDisk = fsName(path_);
    // O_CREAT makes the file exist before the replacement, so even a first account ends up with
    // mode 0600.
    const int fd = ::open(onDisk.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool owned = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    // A failed chmod refuses the write, so the new hashes are never left under an older, wider
    // mode.
    return owned && replaceFileWhole(path_, text);
}

}  // namespace tolvane::web
