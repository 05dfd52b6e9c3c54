/*
 * Hooks of a message pool outside the namespace: each logs through logLine, and process hands the
 * message to the owner's handler between a start line and an end line.
 */
#include "service/workers/msg_thread_pool.h"

#include "utility/log/run_log.h"

int Msg_Thread_Pool::enqueueMessage(std::unique_ptr<QueuedMessage> message) {
    // Logged before queueing, so the line appears even when the message is refused; enqueue's
    // result is returned as an int.
    logLine("消息入队：正处理的消息已用时=%ld\n", secondsOnCurrentItem());
    return enqueue(std::move(message));
}

void Msg_Thread_Pool::process(QueuedMessage& message) {
    logLine("处理线程：开始处理消息\n");
    owner_->handleMessage(message);
    logLine("处理线程：结束处理消息\n");
}

void Msg_Thread_Pool::onTaken() {
    logLine("处理线程：消息队列中等待处理的消息数量=%d,线程数=%d\n", static_cast<int>(queuedItems()),
            static_cast<int>(thr_count()));
}

void Msg_Thread_Pool::onStopSignal() {
    logLine("处理线程：直接退出(ERROR或软件退出)，消息数量=%d,线程数=%d\n", static_cast<int>(queuedItems()),
            static_cast<int>(thr_count()));
}

void Msg_Thread_Pool::onException() { logLine("处理线程：(ERROR)Msg_Thread_Pool::svc捕获到未处理的异常\n"); }

// Logs the queue depth and the thread count when a take fails.
void Msg_Thread_Pool::onTakeFailed() {
    logLine("处理线程：取队列消息失败线程直接退出，消息数量=%d,线程数=%d\n", static_cast<int>(queuedItems()),
            static_cast<int>(thr_count()));
}
