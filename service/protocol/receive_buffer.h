#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::protocol {

// Bytes received from one source and not yet taken as messages. Taking a
// message only moves the start: the bytes behind it move up at the next
// append, once per read rather than once per message.
class ReceiveBuffer {
public:
    static constexpr std::size_t kCapacity = 10240;

    std::string_view view() const { return std::string_view(bytes_).substr(start_); }
    std::size_t count() const { return bytes_.size() - start_; }
    std::size_t freeSpace() const { return kCapacity - count(); }

    // Copies what fits; returns the number of bytes taken.
    std::size_t append(std::string_view bytes);
    // Drops n bytes from the front; nothing when fewer are held.
    void consume(std::size_t n);
    void clear() {
        bytes_.clear();
        start_ = 0;
    }
    // Replaces the content (at most the capacity).
    void assign(std::string_view bytes);
    // Gives back spare room once most of the bytes were taken, so a buffer
    // kept for a partial message costs about the bytes it holds.
    void compact();

private:
    // Drops the bytes before start_.
    void dropTaken();

    std::string bytes_;
    std::size_t start_ = 0;  // bytes before it were taken
};

}  // namespace tolvane::protocol
