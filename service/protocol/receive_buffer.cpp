/*
 * Holds the untaken bytes as one string plus an offset: consume only moves the offset, and append
 * and compact first erase the taken prefix, so free space counts only untaken bytes.
 */
#include "service/protocol/receive_buffer.h"

namespace tolvane::protocol {

std::size_t ReceiveBuffer::append(std::string_view bytes) {
    dropTaken();
    std::size_t taken = bytes.size() < freeSpace() ? bytes.size() : freeSpace();
    bytes_.append(bytes.data(), taken);
    return taken;
}

void ReceiveBuffer::consume(std::size_t n) {
    if (count() < n) return;
    start_ += n;
    // With everything taken, the reset lets the next append erase nothing.
    if (start_ == bytes_.size()) clear();
}

void ReceiveBuffer::assign(std::string_view bytes) {
    bytes_.assign(bytes.substr(0, kCapacity));
    start_ = 0;
}

void ReceiveBuffer::compact() {
    dropTaken();
    if (bytes_.capacity() > 2 * bytes_.size() + 64) bytes_.shrink_to_fit();
}

void ReceiveBuffer::dropTaken() {
    if (start_ == 0) return;
    bytes_.erase(0, start_);
    start_ = 0;
}

}  // namespace tolvane::protocol
