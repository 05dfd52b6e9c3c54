#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Bytes received from one source and not yet taken as messages.
class ReceiveBuffer {
public:
    static constexpr std::size_t kCapacity = 10240;

    std::string_view view() const { return bytes_; }
    std::size_t count() const { return bytes_.size(); }
    std::size_t freeSpace() const { return kCapacity - bytes_.size(); }

    // Copies what fits; returns the number of bytes taken.
    std::size_t append(std::string_view bytes);
    // Drops n bytes from the front; nothing when fewer are held.
    void consume(std::size_t n);
    void clear() { bytes_.clear(); }
    // Replaces the content (at most the capacity).
    void assign(std::string_view bytes);
    // Gives back spare room once most of the bytes were taken, so a buffer
    // kept for a partial message costs about the bytes it holds.
    void compact();

private:
    std::string bytes_;
};
