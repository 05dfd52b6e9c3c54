#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it records each request and
// answers with the reply set by the test.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query
    std::vector<std::string> headerLines;
    std::string body;

    std::string header(const std::string& name) const;  // value of the first header of that name
};

class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    unsigned short port() const { return port_; }
    std::string url(const std::string& pathAndQuery) const;

    // The reply to every following request.
    void reply(int status, const std::string& body);
    // Announces `missingBytes` more than it sends, then closes: a download
    // that breaks off.
    void replyCutShort(int status, const std::string& body, std::size_t missingBytes);
    // Accept requests but never answer them.
    void stayMute();
    // Answer `status` and then one byte of a long body every `interval`,
    // until the client gives up: a server that is never quite silent.
    void trickle(int status, std::chrono::milliseconds interval);

    std::vector<RecordedRequest> requests();

private:
    void serve();
    void handle(int client);

    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    int status_ = 200;
    std::string body_;
    std::size_t missing_ = 0;
    bool mute_ = false;
    std::chrono::milliseconds trickle_{0};
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};
