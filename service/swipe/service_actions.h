#pragma once

#include "service/limits/pass_limits.h"
#include "service/decision/swipe_decision.h"
#include "service/store/record_store.h"
#include "service/transport/device_sender.h"

// The decision's actions in the running service: counts from the record
// database, replies to the controller, prompts on the host, the record store.
// One per swipe, on the deciding thread; the limits and the store it refers
// to are shared and thread-safe.
class ServiceActions : public DecisionActions {
public:
    ServiceActions(PassLimits& limits, RecordStore* store, ReplyTarget target, int messageSequence)
        : limits_(limits), store_(store), target_(std::move(target)), messageSequence_(messageSequence) {}

    bool checkPassLimits(const SwipeRecord& record, int windowSeconds, int cardLimit, int totalLimit,
                         const std::string& direction) override;
    bool isManualInAutoOut(const SwipeRecord& record) override;
    void openDoor(int doorIndex, int openDelayMs) override;
    void pause(int milliseconds) override;
    void playPrompt(const std::string& waveFile) override;
    bool saveRecord(const SwipeRecord& record) override;
    void markPresence(int direction, const std::string& cardNo) override;
    void showOnDisplay(const std::string& commandText) override;
    void forwardOnlineReply(const std::string& reply) override;
    std::time_t now() override { return std::time(nullptr); }

private:
    PassLimits& limits_;
    RecordStore* store_;
    ReplyTarget target_;
    int messageSequence_;
};

// The prompt, when data/enable-service-sound is on.
void playPrompt(const std::string& waveFile);
