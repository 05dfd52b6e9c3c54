#pragma once

#include <ace/INET_Addr.h>
#include <chrono>
#include <memory>
#include <string>

namespace tolvane::transport {

// One message taken off a receive buffer, on its way to the handler.
struct QueuedMessage {
    std::string data;        // the message bytes; c_str() gives a terminated text
    std::string sourceText;  // ip:port of the sender
    ACE_INET_Addr source;
    bool fromUdp = true;
    bool fromHttp = false;
    int sequence = 0;        // the receive path's count of this message; names its files
    // When the receive path took it off its buffer; unset for messages made
    // otherwise (a package loaded from a file, tests).
    std::chrono::steady_clock::time_point receivedAt{};
};

// What handles messages: the coordinator in the service, a recorder in tests.
// Called on a message worker, several at once, or on the reactor thread when
// no workers run; implementations are safe for that. The message belongs to
// the caller.
class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    virtual void handleMessage(const QueuedMessage& message) = 0;
};

// Where the receive path hands each message: straight to the handler or into
// the worker queue. Called on the reactor thread; takes the message over.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void dispatch(std::unique_ptr<QueuedMessage> message) = 0;
    // Whether dispatch would keep a message of `size` bytes from `source`
    // now; a message it would drop is not logged on its way in.
    virtual bool hasRoomFor(const std::string& source, std::size_t size) const {
        (void)source;
        (void)size;
        return true;
    }
    // After every message a TCP connection has handed on, on the reactor
    // thread: the service tells the controller its working mode.
    virtual void sendWorkingMode(const ACE_INET_Addr& peer) { (void)peer; }
};

}  // namespace tolvane::transport
