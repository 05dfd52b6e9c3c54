#pragma once

#include "service/transport/queued_message.h"
#include "service/workers/worker_pool.h"

// Workers that run the message handler for queued controller messages.
// The reactor thread queues; main sets the owner before startWorkers, and the
// workers only read it (several run the handler at once).
class Msg_Thread_Pool : public WorkerPool<QueuedMessage> {
public:
    void setOwner(MessageHandler* owner) { owner_ = owner; }

    // Logs how long the message in hand has taken, then queues.
    int enqueueMessage(std::unique_ptr<QueuedMessage> message);

protected:
    void process(QueuedMessage& message) override;
    void onTaken() override;
    void onStopSignal() override;
    void onException() override;
    void onTakeFailed() override;
    const char* traceName() const override { return "Msg_Thread_Pool::svc"; }
    const char* threadName() const override { return "msg-worker"; }
    bool replacesEndedWorkers() const override { return true; }
    bool hasOwner() const override { return owner_ != nullptr; }

private:
    MessageHandler* owner_ = nullptr;
};
