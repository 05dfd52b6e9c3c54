/*
 * Hooks of the message pool: queueing controller messages, charging each its heap size, handing
 * each to the owner's handler, and logging takes, stops, exceptions and refusals, the last
 * throttled per source.
 */
#include "service/workers/message_pool.h"

#include <ctime>

#include "utility/log/run_log.h"

namespace tolvane::workers {

using transport::QueuedMessage;

bool MessagePool::enqueueMessage(std::unique_ptr<QueuedMessage> message) {
    // Read before queueing, so it gives the message in hand, not this one; a dropped message logs
    // nothing here.
    const long seconds = secondsOnCurrentItem();
    if (!enqueue(std::move(message))) return false;
    logLine("消息入队：正处理的消息已用时=%ld\n", seconds);
    return true;
}

std::size_t MessagePool::bytesOf(const QueuedMessage& message) const {
    // What the message holds on the heap while it waits.
    return sizeof message + message.data.capacity() + message.sourceText.capacity();
}

void MessagePool::process(QueuedMessage& message) {
    logVerbose("处理线程：开始处理消息\n");
    owner_->handleMessage(message);
    logVerbose("处理线程：结束处理消息\n");
}

void MessagePool::onTaken() {
    logVerbose("处理线程：消息队列中等待处理的消息数量=%d,线程数=%d\n", static_cast<int>(queuedItems()),
               static_cast<int>(thr_count()));
}

void MessagePool::onStopSignal() {
    logInfo("处理线程：直接退出(ERROR或软件退出)，消息数量=%d,线程数=%d\n", static_cast<int>(queuedItems()),
            static_cast<int>(thr_count()));
}

void MessagePool::onException() { logLine("处理线程：(ERROR)Msg_Thread_Pool::svc捕获到未处理的异常\n"); }

void MessagePool::onRefused(const std::string& source, QueuePush why) {
    SourceDropTally::Due due;
    // Most refusals end here; when a line is due it carries every drop since the source's last
    // line.
    if (!drops_.count(source, std::time(nullptr), due)) return;
    logLine("消息队列：%s，丢弃来自%s的消息%ld条（不应答，设备会重发）\n",
            why == QueuePush::SourceFull ? "该来源排队的消息已达上限" : "队列已满", due.source.c_str(), due.dropped);
}

}  // namespace tolvane::workers
