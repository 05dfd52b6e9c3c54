#pragma once
// The live decisions as the console's event streams read them: the swipe
// path offers each event into a small inbox and returns; the feed's own
// thread turns them into JSON and appends them to a ring of the last
// `capacity` messages. Each stream client reads the ring at its own cursor;
// one that falls further behind than the ring holds is cut off (its socket
// shut down), so a client that stops reading costs a bounded amount.
//
// Threads: message workers call offer (several at once; it never waits for
// anything but lock_ held for a move); the feed thread serialises, wakes the
// readers and cuts off laggards; the console's connection threads call
// attach, next and detach. lock_ guards inbox_, ring_, firstSequence_,
// readers_ and closed_; nothing is called under it but the socket shutdown.
// The feed owns its thread; close() ends it and wakes every reader.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/observe/decision_listener.h"

namespace tolvane::web {

class DecisionFeed : public observe::DecisionListener {
public:
    // `gather`: how long events may gather once one came, before readers wake.
    explicit DecisionFeed(std::size_t capacity, std::chrono::milliseconds gather = std::chrono::milliseconds(10));
    ~DecisionFeed() override;
    DecisionFeed(const DecisionFeed&) = delete;
    DecisionFeed& operator=(const DecisionFeed&) = delete;

    void offer(const observe::DecisionEvent& event) override;

    // A reader from now on; `socket` is shut down when it lags too far.
    std::uint64_t attach(int socket);
    void detach(std::uint64_t reader);

    enum class Next { Message, Idle, End };
    // The reader's next message (JSON, UTF-8) into `message`, waiting up to
    // `wait`: Idle when none came, End when the feed closed or the reader
    // was cut off.
    Next next(std::uint64_t reader, std::string& message, std::chrono::milliseconds wait);

    std::size_t readers();
    void close();

private:
    struct Reader {
        std::uint64_t cursor;  // sequence of the next message it reads
        int socket;
        bool cutOff = false;
    };
    void run();

    const std::size_t capacity_;
    const std::chrono::milliseconds gather_;
    std::mutex lock_;
    std::condition_variable inboxFilled_;
    std::condition_variable ringGrew_;
    std::vector<observe::DecisionEvent> inbox_;
    std::deque<std::shared_ptr<const std::string>> ring_;
    std::uint64_t firstSequence_ = 0;  // sequence of ring_.front()
    std::map<std::uint64_t, Reader> readers_;
    std::uint64_t nextReader_ = 1;
    bool closed_ = false;
    std::thread thread_;
};

}  // namespace tolvane::web
