#pragma once
// A throwaway PostgreSQL cluster on 127.0.0.1 and a free port, for tests that
// run against the real server through psqlODBC. As root the server runs as
// the postgres user.

#include <string>

class PostgresCluster {
public:
    PostgresCluster();   // initdb and start; throws when PostgreSQL is missing
    ~PostgresCluster();  // stop and remove
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    void stop();
    void start();

    // Driver string of psqlODBC with the GBK client encoding.
    std::string connectionString() const;
    unsigned short port() const { return port_; }

    // One shared cluster per test process, started on first use.
    static PostgresCluster& shared();

private:
    int run(const std::string& command) const;
    std::string dir_;
    std::string bin_;
    unsigned short port_ = 0;
    std::string password_ = "pw@tolvane";
};
