#pragma once
// Who is inside today: a folder "stat/manIn-YYYYMMDD/<card>" made when a card
// enters and removed when it leaves. Other tools read these folders, so they
// stay; but making one in a day folder of tens of thousands of entries costs
// the file system more than the rest of a swipe, so the swipes hand their
// marks to a thread of this object and go on.
//
// Threads: mark is called by the message workers (several at once); the
// marker's own thread makes and removes the folders, in the order the marks
// arrived, so a card's leaving never overtakes its entering. The lock guards
// the queue and the stop flag; the set of folders known to exist belongs to
// the marker's thread alone. The destructor applies every queued mark
// before it returns.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

namespace tolvane::swipe {

// Applies one mark at once: direction 1 makes the card's folder in `dayFolder`
// ("stat/manIn-YYYYMMDD"), 2 removes it. The card is a plain file name.
// False when the folder could not be made.
bool applyPresenceMark(const std::string& dayFolder, int direction, const std::string& cardNo);

class PresenceMarker {
public:
    PresenceMarker();
    ~PresenceMarker();
    PresenceMarker(const PresenceMarker&) = delete;
    PresenceMarker& operator=(const PresenceMarker&) = delete;

    // Queues the mark. When the disk has fallen far behind, the caller waits
    // for room: slower, but no mark is dropped or overtaken.
    void mark(const std::string& dayFolder, int direction, const std::string& cardNo);

private:
    struct Mark {
        std::string dayFolder;
        int direction;
        std::string cardNo;
    };

    void run();
    void apply(const Mark& mark);

    static constexpr std::size_t kQueueLimit = 100000;
    // Enough for a day of one site's regulars; a stadium's visitors pass once
    // and only cost a lookup each, so the set is emptied rather than grown.
    static constexpr std::size_t kKnownLimit = 50000;

    std::mutex lock_;
    std::condition_variable wake_;  // the marker's thread: marks or the stop
    std::condition_variable room_;  // callers: the queue was taken
    std::deque<Mark> queue_;
    bool stopping_ = false;

    std::string knownDay_;
    std::unordered_set<std::string> knownInside_;
    std::thread thread_;
};

}  // namespace tolvane::swipe
