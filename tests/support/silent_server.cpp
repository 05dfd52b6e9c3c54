/*
 * Listens on a loopback port chosen by the kernel and accepts connections on a background thread,
 * never reading from them or writing to them. The acceptor thread and the test thread share
 * clients_ and closed_ under lock_. Each pass that accepts notifies connected_ for
 * waitForClient(). close() sets closed_, joins the acceptor, and only then closes the sockets, so
 * no accept can run on a closed listener.
 */
#include "tests/support/silent_server.h"

#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

SilentServer::SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel choose a port. getsockname then reads back the one it chose.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
        for (;;) {
            // The 50 ms poll limits how long close() waits for the thread to notice closed_.
            pollfd wait{listener_, POLLIN, 0};
            ::poll(&wait, 1, 50);
            std::lock_guard<std::mutex> guard(lock_);
            if (closed_) return;
            if (!(wait.revents & POLLIN)) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client >= 0) clients_.push_back(client);
            // Waiters are woken even when accept failed. waitForClient's predicate checks clients_
            // again, so a failed accept does not end its wait.
            connected_.notify_all();
        }
    });
}

std::string SilentServer::postgresConnectionString() const {
    return "Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=" + std::to_string(port_) + ";Database=x;Uid=u;Pwd=p";
}

bool SilentServer::waitForClient() {
    std::unique_lock<std::mutex> guard(lock_);
    return connected_.wait_for(guard, std::chrono::seconds(10), [this] { return !clients_.empty(); });
}

void SilentServer::close() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) return;
        closed_ = true;
    }
    acceptor_.join();
    for (int client : clients_) ::close(client);
    ::close(listener_);
}
