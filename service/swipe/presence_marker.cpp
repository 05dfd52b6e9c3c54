#include "service/swipe/presence_marker.h"

#include <pthread.h>
#include <chrono>
#include <unistd.h>

#include "utility/process/thread_priority.h"
#include "utility/text/file_name.h"

namespace tolvane::swipe {

namespace {

constexpr auto kGather = std::chrono::milliseconds(20);

}  // namespace

bool applyPresenceMark(const std::string& dayFolder, int direction, const std::string& cardNo) {
    const std::string folder = dayFolder + "/" + cardNo;
    if (direction == 1) {
        if (makeDirectory(folder)) return true;
        makeDirectory("stat");
        makeDirectory(dayFolder);
        return makeDirectory(folder);
    }
    if (direction == 2) ::rmdir(fsName(folder).c_str());
    return true;
}

PresenceMarker::PresenceMarker() : thread_([this] { run(); }) {}

PresenceMarker::~PresenceMarker() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void PresenceMarker::mark(const std::string& dayFolder, int direction, const std::string& cardNo) {
    std::unique_lock<std::mutex> guard(lock_);
    room_.wait(guard, [this] { return queue_.size() < kQueueLimit; });
    queue_.push_back(Mark{dayFolder, direction, cardNo});
    if (queue_.size() == 1) wake_.notify_one();
}

void PresenceMarker::run() {
    pthread_setname_np(pthread_self(), "presence");
    // Marks may lag a moment behind the swipes; the answers may not.
    lowerThisThreadsPriority(5);
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        // A moment for more marks: under load the thread then wakes a few
        // dozen times a second, not once for every swipe.
        if (!stopping_) wake_.wait_for(guard, kGather, [this] { return stopping_; });
        if (queue_.empty()) return;
        std::deque<Mark> batch;
        batch.swap(queue_);
        room_.notify_all();
        guard.unlock();
        for (const Mark& mark : batch) apply(mark);
        guard.lock();
    }
}

void PresenceMarker::apply(const Mark& mark) {
    if (mark.dayFolder != knownDay_ || knownInside_.size() >= kKnownLimit) {
        knownDay_ = mark.dayFolder;
        knownInside_.clear();
    }
    if (mark.direction == 1) {
        if (knownInside_.count(mark.cardNo)) return;
        // A folder that could not be made is tried again at the next entry.
        if (applyPresenceMark(mark.dayFolder, mark.direction, mark.cardNo)) knownInside_.insert(mark.cardNo);
        return;
    }
    knownInside_.erase(mark.cardNo);
    applyPresenceMark(mark.dayFolder, mark.direction, mark.cardNo);
}

}  // namespace tolvane::swipe
