#include "service/transport/message_sequence.h"

#include <pthread.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "service/transport/transport_settings.h"

namespace tolvane::transport {

namespace {

// Writes the count back on a thread of its own: the file is replaced and
// flushed to disk, which the receive path must not wait for. Only the newest
// count matters, so counts that queue up are folded into one write, and a
// write is followed by a second's rest: at thousands of messages a second,
// rewriting config.ini for every tenth would cost more than the messages.
// A stop writes the last count at once, whether a tenth or not.
class CountWriter {
public:
    CountWriter() : thread_([this] { run(); }) {}
    ~CountWriter() {
        const int last = currentMessageSequence();
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (last != posted_) pending_ = last;
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void post(int count) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            pending_ = count;
            posted_ = count;
        }
        wake_.notify_one();
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "count-writer");
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait(guard, [this] { return stopping_ || pending_.has_value(); });
            if (pending_) {
                const int count = *pending_;
                pending_.reset();
                guard.unlock();
                storeMessageSequence(count);
                guard.lock();
                wake_.wait_for(guard, kRestAfterWrite, [this] { return stopping_; });
                continue;
            }
            if (stopping_) return;
        }
    }

    static constexpr std::chrono::seconds kRestAfterWrite{1};

    std::mutex lock_;  // guards pending_, posted_ and stopping_
    std::condition_variable wake_;
    std::optional<int> pending_;
    int posted_ = 0;  // the newest count handed to the writer
    bool stopping_ = false;
    std::thread thread_;
};

std::mutex lock;
int sequence = 0;

}  // namespace

int currentMessageSequence() {
    std::lock_guard<std::mutex> guard(lock);
    return sequence;
}

int nextMessageSequence() {
    static CountWriter writer;
    std::lock_guard<std::mutex> guard(lock);
    if (sequence == 0) sequence = storedMessageSequence();
    ++sequence;
    if (sequence % 10 == 0) writer.post(sequence);
    return sequence;
}

}  // namespace tolvane::transport
