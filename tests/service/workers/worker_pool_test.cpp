#include "service/workers/msg_thread_pool.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

#include "utility/process/running_flag.h"
#include "tests/support/run_folder.h"
#include "utility/log/run_log.h"

namespace {

using namespace std::chrono_literals;

class CountingHandler : public MessageHandler {
public:
    void handleMessage(const QueuedMessage& message) override {
        if (message.data == "throw") throw std::runtime_error("handler failed");
        ++handled;
    }
    std::atomic<int> handled{0};
};

// Exposes the stop signal so a test can end one worker while the service runs.
class TestPool : public Msg_Thread_Pool {
public:
    void endOneWorker() { putItem(nullptr); }
};

template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 300; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

std::unique_ptr<QueuedMessage> message(const std::string& data) {
    auto m = std::make_unique<QueuedMessage>();
    m->data = data;
    return m;
}

class MessagePool : public ::testing::Test {
protected:
    void SetUp() override {
        resetServiceRunning();
        pool.setOwner(&handler);
    }
    void TearDown() override {
        pool.stopWorkers(2);
        resetServiceRunning();
    }
    RunFolder run;
    CountingHandler handler;
    TestPool pool;
};

TEST_F(MessagePool, StopPutsOneSignalPerWorkerAndWaitsForAll) {
    ASSERT_EQ(pool.startWorkers(4), 0);
    ASSERT_TRUE(eventually([&] { return pool.runningWorkers() == 4; }));
    for (int i = 0; i < 10; ++i) pool.enqueueMessage(message("m"));
    ASSERT_TRUE(eventually([&] { return handler.handled == 10; }));
    clearServiceRunning();
    pool.stopWorkers(2);
    EXPECT_EQ(pool.runningWorkers(), 0);
    EXPECT_EQ(run.log().count("处理线程：直接退出(ERROR或软件退出)"), 4);
    EXPECT_EQ(run.log().count("处理线程：准备退出消息队列处理线程[2]，现有线程数=4,4\n"), 1);
}

TEST_F(MessagePool, ReasonsZeroAndOneOnlyLog) {
    ASSERT_EQ(pool.startWorkers(2), 0);
    ASSERT_TRUE(eventually([&] { return pool.runningWorkers() == 2; }));
    pool.stopWorkers(1);
    EXPECT_EQ(pool.runningWorkers(), 2);
}

TEST_F(MessagePool, ThrowingHandlerLeavesThePoolAtFullStrength) {
    ASSERT_EQ(pool.startWorkers(2), 0);
    pool.enqueueMessage(message("throw"));
    pool.enqueueMessage(message("throw"));
    pool.enqueueMessage(message("after"));
    ASSERT_TRUE(eventually([&] { return handler.handled == 1; }));
    EXPECT_EQ(pool.runningWorkers(), 2);
    EXPECT_EQ(run.log().count("处理线程：(ERROR)Msg_Thread_Pool::svc捕获到未处理的异常\n"), 2);
}

TEST_F(MessagePool, WorkerThatEndsWhileRunningIsReplaced) {
    ASSERT_EQ(pool.startWorkers(2), 0);
    ASSERT_TRUE(eventually([&] { return pool.runningWorkers() == 2; }));
    pool.endOneWorker();
    ASSERT_TRUE(eventually([&] { return run.log().count("默认ACE_Task::close被调用") >= 1; }));
    EXPECT_TRUE(eventually([&] { return pool.runningWorkers() == 2; }));
    pool.enqueueMessage(message("still served"));
    EXPECT_TRUE(eventually([&] { return handler.handled == 1; }));
}

}  // namespace
