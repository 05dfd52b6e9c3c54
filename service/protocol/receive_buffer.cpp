#include "service/protocol/receive_buffer.h"

std::size_t ReceiveBuffer::append(std::string_view bytes) {
    std::size_t taken = bytes.size() < freeSpace() ? bytes.size() : freeSpace();
    bytes_.append(bytes.data(), taken);
    return taken;
}

void ReceiveBuffer::consume(std::size_t n) {
    if (bytes_.size() >= n) bytes_.erase(0, n);
}

void ReceiveBuffer::assign(std::string_view bytes) {
    bytes_.assign(bytes.substr(0, kCapacity));
}

void ReceiveBuffer::compact() {
    if (bytes_.capacity() > 2 * bytes_.size() + 64) bytes_.shrink_to_fit();
}
