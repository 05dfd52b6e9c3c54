#include "service/workers/worker_pool.h"

#include <pthread.h>
#include <algorithm>

#include <chrono>
#include <thread>

#include "utility/process/running_flag.h"
#include "utility/crash/crash_handler.h"
#include "utility/log/function_trace.h"
#include "utility/log/run_log.h"
#include "utility/process/thread_priority.h"

namespace {

struct BlockReleaser {
    void operator()(ACE_Message_Block* block) const {
        if (block) block->release();
    }
};
using BlockPtr = std::unique_ptr<ACE_Message_Block, BlockReleaser>;

// A block whose data pointer carries the item; a null item is the stop signal.
BlockPtr makeBlock(void* item) {
    // ACE message blocks are freed by release(), never by delete.
    return BlockPtr(new (std::nothrow) ACE_Message_Block(static_cast<const char*>(item), 0));
}

}  // namespace

void WorkerPoolBase::drainQueue() {
    stopping_ = true;
    // Items still queued behind the stop signals are never handled.
    ACE_Message_Block* block = nullptr;
    ACE_Time_Value now = ACE_Time_Value::zero;
    while (msg_queue()->dequeue_head(block, &now) >= 0) {
        BlockPtr owned(block);
        if (block->base()) destroyItem(block->base());
    }
}

int WorkerPoolBase::startWorkers(int count) {
    if (count <= 0) return 0;
    stopping_ = false;
    return activate(THR_NEW_LWP | THR_JOINABLE, count, 1);
}

int WorkerPoolBase::putItem(void* item) {
    BlockPtr block = makeBlock(item);
    if (!block) return -1;
    if (putq(block.get()) < 0) return -1;
    block.release();
    return 0;
}

long WorkerPoolBase::secondsOnCurrentItem() const {
    long long start = currentItemStart_.load();
    return start == 0 ? 0 : static_cast<long>(std::time(nullptr) - start);
}

int WorkerPoolBase::runningWorkers() const {
    std::lock_guard<std::mutex> guard(countLock_);
    return running_;
}

void WorkerPoolBase::stopWorkers(int reason) {
    const int running = runningWorkers();
    logLine("处理线程：准备退出消息队列处理线程[%d]，现有线程数=%d,%d\n", reason, static_cast<int>(thr_count()), running);
    if (reason == 0 || reason == 1) return;
    stopping_ = true;
    // Threads just activated may not have counted themselves yet: one stop
    // item per thread the pool has, or a late starter waits for ever.
    const int threads = std::max(running, static_cast<int>(thr_count()));
    for (int i = 0; i < threads; ++i) putItem(nullptr);
    while (runningWorkers() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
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
        ACE_Message_Block* taken = nullptr;
        if (getq(taken) < 0) {
            onTakeFailed();
            break;
        }
        BlockPtr block(taken);
        onTaken();
        void* item = block->base();
        if (!item) {
            onStopSignal();
            break;
        }
        try {
            if (hasOwner()) {
                markItemStarted();
                processItem(item);
            }
        } catch (...) {
            onException();
        }
        markItemDone();
        destroyItem(item);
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
