#include "service/transport/reactor_thread.h"

#include <atomic>
#include <thread>

namespace tolvane::transport {

namespace {

// A default id stands for "no thread marked".
std::atomic<std::thread::id> reactorThread{};

}  // namespace

void markReactorThread() { reactorThread.store(std::this_thread::get_id()); }

void clearReactorThreadMark() { reactorThread.store(std::thread::id()); }

bool onReactorThread() {
    const std::thread::id marked = reactorThread.load();
    return marked == std::thread::id() || marked == std::this_thread::get_id();
}

}  // namespace tolvane::transport
