/*
 * Runs the pools' shared worker loop: startWorkers reopens the queue and has ACE create threads
 * running svc, each popping items until the queue returns nothing. stopWorkers finishes or stops
 * the queue, waits for the running count to reach zero, then joins the threads. ACE calls close as
 * each thread ends, and it starts one replacement when the pool asks for one and no stop is under
 * way.
 */
#include "service/workers/worker_pool.h"

#include <pthread.h>

#include <chrono>
#include <optional>
#include <thread>

#include "utility/process/running_flag.h"
#include "utility/crash/crash_handler.h"
#include "utility/log/function_trace.h"
#include "utility/log/run_log.h"
#include "utility/process/thread_priority.h"

namespace tolvane::workers {

bool WorkerPoolBase::startWorkers(int count) {
    if (count <= 0) return true;
    // Both come before activate: a thread popping a queue still stopped from the last stop would
    // end at once.
    stopping_ = false;
    queue_.reopen();
    // ACE's activate returns 0 on success.
    return activate(THR_NEW_LWP | THR_JOINABLE, count, 1) == 0;
}

bool WorkerPoolBase::putItem(const std::string& source, std::size_t bytes, PoolItem item) {
    const QueuePush result = queue_.push(source, bytes, std::move(item));
    if (result == QueuePush::Queued) return true;
    // A stopped queue refuses during shutdown; that is neither counted nor reported.
    if (result != QueuePush::Stopped) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        onRefused(source, result);
    }
    return false;
}

long WorkerPoolBase::secondsOnCurrentItem() const {
    long long start = currentItemStart_.load();
    // 0 means no item in hand, so the answer is 0 rather than the seconds since the epoch.
    return start == 0 ? 0 : static_cast<long>(std::time(nullptr) - start);
}

int WorkerPoolBase::runningWorkers() const {
    std::lock_guard<std::mutex> guard(countLock_);
    return running_;
}

void WorkerPoolBase::stopWorkers(StopReason reason) {
    logLine("处理线程：准备退出消息队列处理线程[%d]，现有线程数=%d,%d\n", static_cast<int>(reason),
            static_cast<int>(thr_count()), runningWorkers());
    if (reason == StopReason::CountOnly) return;
    stopping_ = true;
    // A flag, not signals behind the queued items: a stop never waits for a
    // backlog it is not meant to handle, and threads just activated that have
    // not counted themselves yet see it too.
    if (handlesQueueAtStop()) {
        queue_.finish();
    } else {
        queue_.stop();
    }
    while (runningWorkers() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wait();
}

int WorkerPoolBase::svc() {
    markPoolWorkerThread();
    pthread_setname_np(pthread_self(), threadName());
    lowerThisThreadsPriority(niceness());
    prepareThreadForCrashHandling();
    FunctionTrace trace(traceName(), "services", __LINE__);
    {
        std::lock_guard<std::mutex> guard(countLock_);
        ++running_;
    }
    for (;;) {
        // Blocks until an item comes, or a release, a stop, or a finishing queue that is empty.
        std::optional<PoolItem> item = queue_.pop();
        if (!item) {
            onStopSignal();
            break;
        }
        onTaken();
        try {
            // Without an owner the item is taken and destroyed unprocessed.
            if (hasOwner()) {
                markItemStarted();
                processItem(item->get());
            }
        } catch (...) {
            onException();
        }
        // Also runs after an exception, so secondsOnCurrentItem stops counting that item.
        markItemDone();
    }
    std::lock_guard<std::mutex> guard(countLock_);
    --running_;
    return 0;
}

int WorkerPoolBase::close(u_long flags) {
    if (!replacesEndedWorkers()) return 0;
    logLine("处理线程：默认ACE_Task::close被调用[%d]，线程退出或者异常。现有线程数=%d,%d\n", static_cast<int>(flags),
            static_cast<int>(thr_count()), runningWorkers());
    // A worker that ends while the service runs is replaced at once.
    if (hasOwner() && serviceRunning() && !stopping_) activate(THR_NEW_LWP | THR_JOINABLE, 1, 1);
    return 0;
}

}  // namespace tolvane::workers
