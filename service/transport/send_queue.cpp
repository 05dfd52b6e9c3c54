/*
 * consume moves the start past written bytes, then clears or compacts the storage once written
 * bytes make up all or most of it.
 */
#include "service/transport/send_queue.h"

namespace tolvane::transport {

void SendQueue::consume(std::size_t n) {
    start_ += n < size() ? n : size();
    if (start_ == bytes_.size()) {
        clear();
    } else if (start_ > bytes_.size() / 2) {
        bytes_.erase(0, start_);
        start_ = 0;
    }
}

}  // namespace tolvane::transport
