#pragma once
// A mosquitto broker of the test's own on 127.0.0.1, in a folder of its own:
// plain or with a TLS listener (a throwaway CA and server certificate made
// with the openssl tool), anonymous or with one user in a password file
// made with mosquitto_passwd. Also programs that run beside the test, such
// as a mosquitto_sub.

#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

// A program the shell starts in the background; ended (SIGTERM) with the object.
class BackgroundCommand {
public:
    explicit BackgroundCommand(const std::string& commandLine);
    ~BackgroundCommand() { stop(); }
    BackgroundCommand(const BackgroundCommand&) = delete;
    BackgroundCommand& operator=(const BackgroundCommand&) = delete;
    bool started() const { return pid_ > 0; }
    void stop();

private:
    int pid_ = -1;
};

class MosquittoBroker {
public:
    struct Options {
        bool tls = false;
        std::string user;  // empty: anonymous clients are let in
        std::string password;
    };
    explicit MosquittoBroker(const Options& options);
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // True once the broker said it runs; otherwise problem() says why not.
    bool running() const { return running_; }
    const std::string& problem() const { return problem_; }
    unsigned short port() const { return port_; }
    // The CA certificate (PEM) the server certificate is signed with (TLS only).
    std::string caFile() const { return work_.file("ca.crt"); }
    // What the broker logged so far.
    std::string log() const;
    // mosquitto_sub/mosquitto_pub options that reach this broker as its user.
    std::string clientOptions() const;
    // The retained message of `topic`, empty when there is none.
    std::string retained(const std::string& topic) const;
    // A file in the broker's folder, for the test's own files.
    std::string file(const std::string& name) const { return work_.file(name); }
    void stop() { process_.reset(); }

private:
    bool makeCertificates();

    Options options_;
    TempDir work_;
    unsigned short port_ = 0;
    bool running_ = false;
    std::string problem_;
    std::unique_ptr<BackgroundCommand> process_;
};
