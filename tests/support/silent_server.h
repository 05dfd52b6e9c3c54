#pragma once
// A TCP port on 127.0.0.1 that takes connections and never answers: a
// database server that hangs. Closing it drops every connection it took.

#include <condition_variable>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

class SilentServer {
public:
    SilentServer();
    ~SilentServer() { close(); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    unsigned short port() const { return port_; }
    // A psqlODBC connection string that reaches this port.
    std::string postgresConnectionString() const;
    // True once a client has connected (waits up to 10 seconds).
    bool waitForClient();
    void close();

private:
    int listener_ = -1;
    unsigned short port_ = 0;
    std::mutex lock_;
    std::condition_variable connected_;
    std::vector<int> clients_;
    bool closed_ = false;
    std::thread acceptor_;
};
