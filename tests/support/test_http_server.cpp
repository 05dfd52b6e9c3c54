/*
 * Serves HTTP on a loopback port chosen by the kernel, from one thread, one connection at a time:
 * serve() accepts, and handle() reads and records the request, then answers before the connection
 * is closed. The test sets the answer with reply(), replyCutShort(), stayMute() and trickle(), all
 * under lock_. handle() copies those settings under the same lock for each request, so a change
 * applies from the next request. The destructor sets stopping_ and joins the thread, which notices
 * it within its 50 ms poll.
 */
#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

std::string RecordedRequest::header(const std::string& name) const {
    for (const std::string& line : headerLines) {
        // A header matches only when the name is a case-insensitive prefix that ends exactly at
        // the colon, so "Content-Length" does not match "Content-Length-X: 1". Leading spaces of
        // the value are dropped, so "content-length:  12" gives "12".
        std::size_t colon = line.find(':');
        if (colon != std::string::npos && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
            colon == name.size()) {
            std::size_t value = line.find_first_not_of(' ', colon + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return std::string();
}

TestHttpServer::TestHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
        throw std::runtime_error("test HTTP server cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

TestHttpServer::~TestHttpServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string TestHttpServer::url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

void TestHttpServer::reply(int status, const std::string& body) {
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
    body_ = body;
    // trickle_ is not reset here, and handle() checks it before anything else.
    missing_ = 0;
    mute_ = false;
}

void TestHttpServer::replyCutShort(int status, const std::string& body, std::size_t missingBytes) {
    // The answer declares Content-Length as the body size plus missingBytes but sends only the
    // body. For example, a 10-byte body with 5 missing declares 15.
    reply(status, body);
    std::lock_guard<std::mutex> guard(lock_);
    missing_ = missingBytes;
}

void TestHttpServer::stayMute() {
    std::lock_guard<std::mutex> guard(lock_);
    mute_ = true;
}

void TestHttpServer::trickle(int status, std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
    trickle_ = interval;
}

std::vector<RecordedRequest> TestHttpServer::requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void TestHttpServer::serve() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        // Polling with a timeout instead of blocking in accept lets the loop notice stopping_.
        if (::poll(&ready, 1, 50) <= 0) continue;
        int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        handle(client);
        ::close(client);
    }
}

void TestHttpServer::handle(int client) {
    std::string data;
    char buffer[4096];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    auto readMore = [&] {
        pollfd ready{client, POLLIN, 0};
        // Each read waits up to 2 s. A timeout, an error or the peer closing ends the reading.
        if (::poll(&ready, 1, 2000) <= 0) return false;
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    // The headers end at the first blank line. If the client stops sending before that, nothing is
    // recorded and no answer is sent.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!readMore()) return;

    RecordedRequest request;
    std::size_t lineEnd = data.find("\r\n");
    std::string requestLine = data.substr(0, lineEnd);
    std::size_t space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    // The target lies between the first and the last space: "GET /a?b=1 HTTP/1.1" gives method GET
    // and target /a?b=1.
    request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    // Each line from the one after the request line up to the blank line is kept whole, including
    // its name and colon.
    for (std::size_t at = lineEnd + 2; at < headerEnd;) {
        std::size_t end = data.find("\r\n", at);
        request.headerLines.push_back(data.substr(at, end - at));
        at = end + 2;
    }
    std::string length = request.header("Content-Length");
    contentLength = length.empty() ? 0 : std::stoul(length);
    // Reads until Content-Length bytes follow the blank line or the client stops. substr keeps at
    // most that many, so any bytes after them are dropped.
    while (data.size() < headerEnd + 4 + contentLength)
        if (!readMore()) break;
    request.body = data.substr(headerEnd + 4, contentLength);

    int status;
    std::string body;
    std::size_t missing;
    bool mute;
    std::chrono::milliseconds trickle;
    {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
        status = status_;
        body = body_;
        missing = missing_;
        mute = mute_;
        trickle = trickle_;
    }
    if (trickle.count() > 0) {
        // Announces a 100000000-byte body, then sends one byte per interval until a send fails or
        // the server is stopping, so the client never receives the whole body.
        const std::string head = "HTTP/1.1 " + std::to_string(status) + " Reply\r\nContent-Length: 100000000\r\n\r\n";
        ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
        while (!stopping_ && ::send(client, "x", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(trickle);
        return;
    }
    // Reads and discards whatever the client sends until it is silent for 2 s, closes, or the
    // server is stopping. It never answers.
    if (mute) {
        while (!stopping_ && readMore()) {
        }
        return;
    }
    // Connection: close matches serve() closing the socket after each answer.
    std::string response = "HTTP/1.1 " + std::to_string(status) + " Reply\r\nContent-Length: " +
                           std::to_string(body.size() + missing) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
}
