#include "service/web/decision_feed.h"

#include <sys/socket.h>

#include "service/observe/decision_message.h"

namespace tolvane::web {

namespace {

// Events waiting for the feed thread at most; more are dropped, not waited for.
constexpr std::size_t kInboxLimit = 10000;
// How often the feed thread looks for laggards without new events.
constexpr auto kSweep = std::chrono::milliseconds(100);

}  // namespace

DecisionFeed::DecisionFeed(std::size_t capacity, std::chrono::milliseconds gather)
    : capacity_(capacity), gather_(gather), thread_([this] { run(); }) {}

DecisionFeed::~DecisionFeed() { close(); }

void DecisionFeed::offer(const observe::DecisionEvent& event) {
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_ || readers_.empty() || inbox_.size() >= kInboxLimit) return;
        first = inbox_.empty();
        inbox_.push_back(event);
    }
    // The feed thread takes the whole inbox: only the first event wakes it,
    // the others cost the swipe no system call.
    if (first) inboxFilled_.notify_one();
}

std::uint64_t DecisionFeed::attach(int socket) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::uint64_t id = nextReader_++;
    readers_[id] = Reader{firstSequence_ + ring_.size(), socket};
    return id;
}

void DecisionFeed::detach(std::uint64_t reader) {
    std::lock_guard<std::mutex> guard(lock_);
    readers_.erase(reader);
}

std::size_t DecisionFeed::readers() {
    std::lock_guard<std::mutex> guard(lock_);
    return readers_.size();
}

DecisionFeed::Next DecisionFeed::next(std::uint64_t id, std::string& message, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(lock_);
    const auto has = [&] {
        const auto reader = readers_.find(id);
        return closed_ || reader == readers_.end() || reader->second.cutOff ||
               reader->second.cursor < firstSequence_ + ring_.size();
    };
    ringGrew_.wait_for(guard, wait, has);
    const auto reader = readers_.find(id);
    if (closed_ || reader == readers_.end() || reader->second.cutOff) return Next::End;
    Reader& r = reader->second;
    if (r.cursor < firstSequence_) {  // overtaken: it missed messages
        r.cutOff = true;
        return Next::End;
    }
    if (r.cursor >= firstSequence_ + ring_.size()) return Next::Idle;
    message = *ring_[r.cursor - firstSequence_];
    ++r.cursor;
    return Next::Message;
}

void DecisionFeed::run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!closed_) {
        inboxFilled_.wait_for(guard, kSweep, [&] { return closed_ || !inbox_.empty(); });
        // A moment for more to come: at thousands a second, readers wake and
        // write once per gathering, not once per decision.
        if (!inbox_.empty()) inboxFilled_.wait_for(guard, gather_, [&] { return closed_; });
        std::vector<observe::DecisionEvent> events;
        events.swap(inbox_);
        if (!events.empty()) {
            guard.unlock();
            std::vector<std::shared_ptr<const std::string>> messages;
            for (const observe::DecisionEvent& event : events)
                messages.push_back(std::make_shared<const std::string>(observe::decisionJson(event)));
            guard.lock();
            // A gathering larger than the ring stays whole: a reader that had
            // read everything is not behind.
            const std::uint64_t gatheringStart = firstSequence_ + ring_.size();
            for (auto& message : messages) ring_.push_back(std::move(message));
            while (ring_.size() > capacity_ && firstSequence_ < gatheringStart) {
                ring_.pop_front();
                ++firstSequence_;
            }
        }
        // A reader overtaken by the ring is stuck in a write or gone: its
        // socket is shut down so its connection thread ends.
        for (auto& [id, reader] : readers_)
            if (reader.cursor < firstSequence_ && !reader.cutOff) {
                reader.cutOff = true;
                if (reader.socket >= 0) ::shutdown(reader.socket, SHUT_RDWR);
            }
        if (!events.empty()) ringGrew_.notify_all();
    }
    ringGrew_.notify_all();
}

void DecisionFeed::close() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
    }
    inboxFilled_.notify_all();
    ringGrew_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace tolvane::web
