#pragma once
// One TCP connection to the updown server: one request, one reply at a time.
// Owns its socket; the maintenance thread uses it and closes it by dropping it.

#include <optional>
#include <string>

namespace tolvane::uploads {

class UpdownConnection {
public:
    // Connects within `timeoutSeconds`; connected() is false when it failed.
    UpdownConnection(const std::string& ip, int port, int timeoutSeconds);
    ~UpdownConnection();
    UpdownConnection(const UpdownConnection&) = delete;
    UpdownConnection& operator=(const UpdownConnection&) = delete;

    bool connected() const { return fd_ >= 0; }

    // Sends the GBK request as UTF-8 and returns the GBK text of what one
    // receive brings within the time-out; nothing when no reply came.
    std::optional<std::string> exchange(const std::string& gbkRequest);

private:
    int fd_ = -1;
    int timeoutSeconds_;
};

}  // namespace tolvane::uploads
