#pragma once

#include "service/transport/queued_message.h"
#include "service/workers/source_drop_tally.h"
#include "service/workers/worker_pool.h"

namespace tolvane::workers {

// Workers that run the message handler for queued controller messages. The
// queue is shared fairly between the messages' sources (ip:port; a TCP
// connection's peer) within the bounds main sets; what does not fit is
// dropped unacknowledged (the controller sends it again), counted, and
// logged at most once per source every few seconds. A stop leaves the
// queued messages unhandled.
//
// Threads: the reactor thread queues (and logs the drops); main sets the
// owner and the bounds before startWorkers, and the workers only read the
// owner (several run the handler at once). The drop tally has its own lock.
class MessagePool : public WorkerPool<transport::QueuedMessage> {
public:
    void setOwner(transport::MessageHandler* owner) { owner_ = owner; }

    // Queues the message, and logs how long the message in hand has taken.
    // False when it was dropped.
    bool enqueueMessage(std::unique_ptr<transport::QueuedMessage> message);

    // Whether a message of `size` bytes from `source` would be queued now;
    // counts no more than the queue will charge it, so a "no" is certain.
    bool hasRoomForMessage(const std::string& source, std::size_t size) const {
        return hasRoomFor(source, sizeof(transport::QueuedMessage) + size + source.size());
    }

protected:
    void process(transport::QueuedMessage& message) override;
    std::string sourceOf(const transport::QueuedMessage& message) const override { return message.sourceText; }
    std::size_t bytesOf(const transport::QueuedMessage& message) const override;
    void onTaken() override;
    void onStopSignal() override;
    void onException() override;
    void onRefused(const std::string& source, QueuePush why) override;
    // Logged texts: kept as operators know them from older logs.
    const char* traceName() const override { return "Msg_Thread_Pool::svc"; }
    const char* threadName() const override { return "msg-worker"; }
    bool replacesEndedWorkers() const override { return true; }
    bool hasOwner() const override { return owner_ != nullptr; }

private:
    transport::MessageHandler* owner_ = nullptr;
    SourceDropTally drops_;
};

}  // namespace tolvane::workers
