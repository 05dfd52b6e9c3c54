#pragma once
// Takes one message off the front of a receive buffer and says what it was.
// Pure: the only effect is on the buffer; answering, counting and logging
// are the caller's.

#include <string>

#include "service/protocol/receive_buffer.h"

namespace tolvane::protocol {

struct FrameStep {
    enum Kind {
        Empty,          // nothing left
        NeedMore,       // an incomplete message waits for more bytes
        Probe,          // a connection probe was consumed
        ResponseFrame,  // a device's answer to a forwarded command (`bytes`)
        Message,        // a message for the handlers (`bytes`, `fromHttp`)
        InvalidLength,  // a length field out of range; the buffer was cleared
        Unparseable,    // unknown bytes; the buffer was cleared (`bytes` holds them)
        EmptyMessage,   // a form that announced zero bytes; the buffer was cleared
    };
    Kind kind = Empty;
    std::string bytes;
    bool fromHttp = false;
    long invalidLength = 0;
    // Extension record whose text ran past 1024 bytes: its length as found
    // (-1 otherwise) and the parts of the record shown in the error report.
    long oversizedExtensionLength = -1;
    std::string extensionHead;
    std::string extensionText;
};

constexpr std::size_t kExtensionFixedSize = 1295;
constexpr std::size_t kExtensionTextLimit = 1024;
constexpr std::size_t kResponseFrameLimit = 2000;

FrameStep takeFrame(ReceiveBuffer& buffer, bool isUdp);

}  // namespace tolvane::protocol
