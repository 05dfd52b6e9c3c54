/*
 * Sets up a private PostgreSQL cluster for tests. The constructor finds the server binaries, makes
 * a temporary folder with a password file, runs initdb with scram-sha-256 authentication, then
 * starts the server on a port from freeTcpPort, trying a new port up to five times. Every server
 * command goes through run(), which discards its output. The destructor stops the server before
 * removing the folder. shared() hands out one instance per process, built on first use.
 */
#include "tests/support/postgres_cluster.h"
#include "tests/support/udp_client.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Takes the first version folder under /usr/lib/postgresql whose bin holds initdb; when several
// are installed, directory order decides which one.
std::string findPostgresBin() {
    const std::filesystem::path root = "/usr/lib/postgresql";
    if (std::filesystem::exists(root))
        for (auto& version : std::filesystem::directory_iterator(root))
            if (std::filesystem::exists(version.path() / "bin/initdb")) return (version.path() / "bin").string();
    throw std::runtime_error("PostgreSQL server binaries not found");
}

}  // namespace

int PostgresCluster::run(const std::string& command) const {
    // As root, each command runs as the postgres user through runuser. The result is std::system's
    // raw status, so only 0 means success.
    const std::string asServer = ::geteuid() == 0 ? "runuser -u postgres -- " : "";
    return std::system((asServer + command + " >/dev/null 2>&1").c_str());
}

PostgresCluster::PostgresCluster() {
    bin_ = findPostgresBin();
    char pattern[] = "/tmp/tolvane-pg-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::ofstream(dir_ + "/pwfile") << password_ << "\n";
    // As root, the folder is handed to postgres so that initdb, run as that user, can create data/
    // and read pwfile.
    if (::geteuid() == 0) std::system(("chown -R postgres '" + dir_ + "'").c_str());
    if (run(bin_ + "/initdb -D '" + dir_ + "/data' -U postgres -E UTF8 --locale=C.UTF-8 -A scram-sha-256 --pwfile='" +
            dir_ + "/pwfile'") != 0)
        throw std::runtime_error("initdb failed");
    // Another process may take the free port before the server binds it.
    for (int attempt = 1;; ++attempt) {
        // Each attempt picks a new port. The fifth failure rethrows start()'s error.
        port_ = freeTcpPort();
        try {
            start();
            return;
        } catch (const std::runtime_error&) {
            if (attempt == 5) throw;
        }
    }
}

PostgresCluster::~PostgresCluster() {
    stop();
    // The folder is removed only after stop(), so the server's files are not deleted from under a
    // running server.
    std::filesystem::remove_all(dir_);
}

void PostgresCluster::start() {
    // -w makes pg_ctl wait until the server is up. -k puts the Unix socket in the cluster folder,
    // and listen_addresses keeps TCP on 127.0.0.1.
    if (run(bin_ + "/pg_ctl -D '" + dir_ + "/data' -l '" + dir_ + "/server.log' -o \"-p " + std::to_string(port_) +
            " -c listen_addresses=127.0.0.1 -k '" + dir_ + "'\" -w start") != 0)
        throw std::runtime_error("PostgreSQL did not start");
}

// -m fast ends open sessions instead of waiting for them. The exit status is ignored, so calling
// this on a stopped server only logs nothing and returns.
void PostgresCluster::stop() { run(bin_ + "/pg_ctl -D '" + dir_ + "/data' -m fast -w stop"); }

std::string PostgresCluster::connectionString() const {
    return "Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=" + std::to_string(port_) +
           ";Database=postgres;Uid=postgres;Pwd=" + password_ + ";ConnSettings=SET client_encoding TO 'GBK'";
}

PostgresCluster& PostgresCluster::shared() {
    // A function-local static, built on the first call and destroyed at process exit, which stops
    // the server and removes its folder.
    static PostgresCluster cluster;
    return cluster;
}
