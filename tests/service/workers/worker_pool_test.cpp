/*
 * Runs MessagePool against a CountingHandler to test how the pool starts, stops, replaces and
 * protects its worker threads. The fixture points the pool at the handler before each test and
 * stops the workers afterwards, so no worker outlives the handler it calls. Tests poll with
 * `eventually` because the workers run on their own threads, and they read the run log to see
 * which paths were taken. The "hold" message parks a worker inside the handler, which lets a test
 * queue a backlog or fill a source's share while that worker is busy.
 */
#include "service/workers/message_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "utility/process/running_flag.h"
#include "tests/support/run_folder.h"
#include "utility/log/run_log.h"

using namespace tolvane::transport;
using namespace tolvane::workers;

namespace {

using namespace std::chrono_literals;

// Counts what it handled, in order; "throw" throws, "hold" waits until the gate opens.
class CountingHandler : public MessageHandler {
public:
    // A "throw" message throws before the lock is taken and before it is counted, so `handled`
    // counts only messages that returned normally.
    void handleMessage(const QueuedMessage& message) override {
        if (message.data == "throw") throw std::runtime_error("handler failed");
        std::unique_lock<std::mutex> guard(lock_);
        if (message.data == "hold") {
            holding_ = true;
            changed_.notify_all();
            // Waiting releases the lock, so waitUntilHolding can see the flag and openGate can set
            // `open_` while this worker is parked.
            changed_.wait(guard, [this] { return open_; });
        }
        // Recorded after the gate opens, so `order_` lists messages in the order they finished.
        order_.push_back(message.data);
        ++handled;
    }
    void waitUntilHolding() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return holding_; });
    }
    void openGate() {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> order() {
        std::lock_guard<std::mutex> guard(lock_);
        return order_;
    }
    // Atomic so tests can poll it without the lock.
    std::atomic<int> handled{0};

private:
    std::mutex lock_;
    std::condition_variable changed_;
    // Both flags are guarded by `lock_` and share the one condition variable.
    bool holding_ = false, open_ = false;
    std::vector<std::string> order_;
};

// Exposes the stop signal so a test can end one worker while the service runs.
class TestPool : public MessagePool {
public:
    void endOneWorker() { releaseOneWorker(); }
};

// Checks every 10 ms up to 300 times, about three seconds, then once more, so a slow machine does
// not fail a condition that would soon hold.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 300; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// With the default source, every message in a test shares one source unless one is given.
std::unique_ptr<QueuedMessage> message(const std::string& data, const std::string& source = "127.0.0.1:4000") {
    auto m = std::make_unique<QueuedMessage>();
    m->data = data;
    m->sourceText = source;
    return m;
}

class MessagePool : public ::testing::Test {
protected:
    void SetUp() override {
        resetServiceRunning();
        pool.setOwner(&handler);
    }
    void TearDown() override {
        pool.stopWorkers(StopReason::MessageWorkers);
        resetServiceRunning();
    }
    RunFolder run;
    CountingHandler handler;
    TestPool pool;
};

TEST_F(MessagePool, StopPutsOneSignalPerWorkerAndWaitsForAll) {
    ASSERT_TRUE(pool.startWorkers(4));
    ASSERT_TRUE(eventually([&] { return pool.runningWorkers() == 4; }));
    for (int i = 0; i < 10; ++i) pool.enqueueMessage(message("m"));
    ASSERT_TRUE(eventually([&] { return handler.handled == 10; }));
    // While the service is marked running, a worker that ends is replaced (see the replacement
    // test), so the flag is cleared before the stop.
    clearServiceRunning();
    pool.stopWorkers(StopReason::MessageWorkers);
    EXPECT_EQ(pool.runningWorkers(), 0);
    // The exit line must appear once for each of the four workers.
    EXPECT_EQ(run.log().count("处理线程：直接退出(ERROR或软件退出)"), 4);
    EXPECT_EQ(run.log().count("处理线程：准备退出消息队列处理线程[2]，现有线程数=4,4\n"), 1);
}

TEST_F(MessagePool, CountOnlyStopLeavesTheWorkersRunning) {
    ASSERT_TRUE(pool.startWorkers(2));
    ASSERT_TRUE(eventually([&] { return pool.runningWorkers() == 2; }));
    // A count-only stop leaves the threads alone; TearDown is what stops them here.
    pool.stopWorkers(StopReason::CountOnly);
    EXPECT_EQ(pool.runningWorkers(), 2);
}

TEST_F(MessagePool, ThrowingHandlerLeavesThePoolAtFullStrength) {
    ASSERT_TRUE(pool.startWorkers(2));
    pool.enqueueMessage(message("throw"));
    pool.enqueueMessage(message("throw"));
    pool.enqueueMessage(message("after"));
    // Both throwing messages end uncounted, so a count of 1 means "after" was handled, and both
    // workers must still be running.
    ASSERT_TRUE(eventually([&] { return handler.handled == 1; }));
    EXPECT_EQ(pool.runningWorkers(), 2);
    EXPECT_EQ(run.log().count("处理线程：(ERROR)Msg_Thread_Pool::svc捕获到未处理的异常\n"), 2);
}

TEST_F(MessagePool, WorkerThatEndsWhileRunningIsReplaced) {
    ASSERT_TRUE(pool.startWorkers(2));
    ASSERT_TRUE(eventually([&] { return pool.runningWorkers() == 2; }));
    pool.endOneWorker();
    // The log line shows the ended worker went through its close path before the count is checked.
    ASSERT_TRUE(eventually([&] { return run.log().count("默认ACE_Task::close被调用") >= 1; }));
    EXPECT_TRUE(eventually([&] { return pool.runningWorkers() == 2; }));
    pool.enqueueMessage(message("still served"));
    EXPECT_TRUE(eventually([&] { return handler.handled == 1; }));
}

// A stop must not wait behind the backlog: the item in hand is finished,
// the queued ones are destroyed unhandled (their controllers get no answer).
TEST_F(MessagePool, StopLeavesTheBacklogUnhandled) {
    ASSERT_TRUE(pool.startWorkers(1));
    pool.enqueueMessage(message("hold"));
    handler.waitUntilHolding();
    for (int i = 0; i < 50; ++i) pool.enqueueMessage(message("backlog"));
    clearServiceRunning();
    // stopWorkers waits for the worker that is parked in "hold", so it is run on its own thread
    // while the test watches the queue.
    std::thread stopper([&] { pool.stopWorkers(StopReason::MessageWorkers); });
    // The 50 queued messages must be dropped while the held one is still in progress, not after
    // it.
    EXPECT_TRUE(eventually([&] { return pool.queuedItems() == 0; })) << "the backlog is dropped at the stop";
    handler.openGate();
    stopper.join();
    EXPECT_EQ(pool.runningWorkers(), 0);
    // Only the message already taken was handled; none of the backlog was.
    EXPECT_EQ(handler.order(), std::vector<std::string>({"hold"}));
}

TEST_F(MessagePool, ASourcePastItsShareIsDroppedAndCountedWhileOthersKeepTheirTurn) {
    const std::string flood = "10.0.0.1:5000", quiet = "10.0.0.2:5000";
    // At most two messages per source may wait at once.
    pool.setLimits({0, 0, 2, 0});
    ASSERT_TRUE(pool.startWorkers(1));
    // "hold" is taken off the queue at once by the only worker, so it does not use up the flood
    // source's share.
    pool.enqueueMessage(message("hold", flood));
    handler.waitUntilHolding();
    const std::string floodMessages[] = {"a1", "a2", "a3", "a4"};
    std::vector<bool> results;
    for (const std::string& m : floodMessages) results.push_back(pool.enqueueMessage(message(m, flood)));
    // a1 and a2 fill the share of two; a3 and a4 are refused.
    EXPECT_EQ(results, std::vector<bool>({true, true, false, false}));
    EXPECT_TRUE(pool.enqueueMessage(message("b1", quiet)));
    EXPECT_EQ(pool.droppedItems(), 2u);
    // One line per source every few seconds: the first drop now, the second tallied for later.
    EXPECT_EQ(run.log().count("消息队列：该来源排队的消息已达上限，丢弃来自" + flood + "的消息1条"), 1)
        << run.log().text();
    EXPECT_EQ(run.log().count("丢弃来自"), 1);
    // The four are hold, a1, a2 and b1; refused messages leave no such line.
    EXPECT_EQ(run.log().count("消息入队"), 4) << "only what was queued";

    handler.openGate();
    ASSERT_TRUE(eventually([&] { return handler.handled == 4; }));
    // Once the gate opens, the two sources alternate: flood's a1, then quiet's b1, then flood's
    // a2.
    EXPECT_EQ(handler.order(), std::vector<std::string>({"hold", "a1", "b1", "a2"}));
}

}  // namespace
