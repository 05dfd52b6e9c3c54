#pragma once
// A select reactor run on a thread of its own, marked as the reactor thread,
// as the service runs its event loop. Register handlers with reactor(), then
// start(); stop() ends the loop and clears the mark, after which handlers may
// be removed from the test's thread. Header only: ACE comes with the targets
// that use it.

#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>
#include <ace/Thread.h>
#include <atomic>
#include <thread>

#include "service/transport/reactor_thread.h"

class ReactorLoop {
public:
    ReactorLoop() = default;
    ~ReactorLoop() { stop(); }
    ReactorLoop(const ReactorLoop&) = delete;
    ReactorLoop& operator=(const ReactorLoop&) = delete;

    ACE_Reactor& reactor() { return reactor_; }

    void start() {
        done_ = false;
        thread_ = std::thread([this] {
            reactor_.owner(ACE_Thread::self());  // a select reactor runs only on its owner thread
            tolvane::transport::markReactorThread();  // the handlers' thread checks hold as in the service
            while (!done_) {
                ACE_Time_Value turn(0, 20000);
                reactor_.handle_events(turn);
            }
        });
    }
    void stop() {
        if (!thread_.joinable()) return;
        done_ = true;
        thread_.join();
        tolvane::transport::clearReactorThreadMark();
    }

private:
    ACE_Reactor reactor_{new ACE_Select_Reactor, true};
    std::atomic<bool> done_{false};
    std::thread thread_;
};
