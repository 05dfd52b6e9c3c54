#pragma once
// The management socket: a local SOCK_SEQPACKET socket, so every request and
// every reply keeps its message boundary.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::management {

// run/<name>.sock under the working directory (the program directory).
std::string pipeSocketPath(std::string_view name);

// The listening side. Not copyable; closes and unlinks its file on the way out.
class PipeListener {
public:
    PipeListener() = default;
    ~PipeListener();
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // Binds with mode 0660. A socket file nobody answers on is left over from a
    // crash and is replaced; one that a live server answers on is not. False
    // with errno set on failure.
    bool open(const std::string& path);
    // A connected client, or -1 when none came within `waitMs`.
    int accept(int waitMs);
    void close();

private:
    int fd_ = -1;
    std::string path_;
};

// Read and write time-outs of a client socket.
void setPipeTimeouts(int fd, int timeoutMs);
// One message of up to `limit` bytes; a longer one comes back with limit + 1
// bytes so the caller can refuse it. Null on failure, time-out or end.
std::optional<std::string> readPipeMessage(int fd, std::size_t limit);
// Whether the other end has closed its side (or the socket broke), without
// waiting; unread messages do not count.
bool pipePeerGone(int fd);
// The bytes written, or -1.
int writePipeMessage(int fd, std::string_view message);

// Connects, sends the request and reads answers until the server disconnects,
// `maxAnswers` have come or the time-out passes between two of them. Null
// when the server cannot be reached or the request not sent.
std::optional<std::vector<std::string>> callPipe(const std::string& path, std::string_view request,
                                                 int timeoutMs, std::size_t maxAnswers);

}  // namespace tolvane::management
