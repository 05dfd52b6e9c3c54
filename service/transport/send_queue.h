#pragma once
// Bytes accepted for a TCP peer and not yet written, in order. Taking bytes
// off the front only moves the start; the written bytes are dropped once they
// make up most of the storage, so a queue that drains costs what it holds.
// No lock: the connection's send lock guards it.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::transport {

class SendQueue {
public:
    bool empty() const { return size() == 0; }
    std::size_t size() const { return bytes_.size() - start_; }
    std::string_view front() const { return std::string_view(bytes_).substr(start_); }

    void append(std::string_view bytes) { bytes_.append(bytes); }
    // Drops n written bytes from the front.
    void consume(std::size_t n);
    void clear() {
        std::string().swap(bytes_);
        start_ = 0;
    }

private:
    std::string bytes_;
    std::size_t start_ = 0;
};

}  // namespace tolvane::transport
