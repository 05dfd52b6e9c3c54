#include "service/transport/message_sequence.h"

#include <mutex>
#include <string>

#include "utility/config/config_access.h"

namespace {
std::mutex lock;
int sequence = 0;
}  // namespace

int currentMessageSequence() {
    std::lock_guard<std::mutex> guard(lock);
    return sequence;
}

int nextMessageSequence() {
    std::lock_guard<std::mutex> guard(lock);
    if (sequence == 0) sequence = readInt("net", "package-sequence", 0);
    ++sequence;
    if (sequence % 10 == 0) writeString("net", "package-sequence", std::to_string(sequence));
    return sequence;
}
