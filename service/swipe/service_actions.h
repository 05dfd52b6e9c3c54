#pragma once

#include <functional>

#include "service/limits/pass_limits.h"
#include "service/decision/swipe_decision.h"
#include "service/store/record_store.h"
#include "service/swipe/presence_marker.h"
#include "service/transport/device_sender.h"

namespace tolvane::swipe {

// The decision's actions in the running service: counts from the record
// database, replies to the controller, prompts on the host, the record store.
// One per swipe, on the deciding thread; the limits and the store it refers
// to are shared and thread-safe.
class ServiceActions : public decision::DecisionActions {
public:
    // `ackNo` non-zero: the controller waits for this record's
    // acknowledgement, which then leaves once the store has the record safe
    // (see acknowledgementSent).
    ServiceActions(limits::PassLimits& limits, store::RecordStore* store, transport::ReplyTarget target, int messageSequence,
                   std::uint32_t ackNo = 0)
        : limits_(limits), store_(store), target_(std::move(target)), messageSequence_(messageSequence),
          ackNo_(ackNo) {}

    // True when saveRecord left the acknowledgement to the store: it is sent
    // when the record is safe, or never when it could not be kept.
    bool acknowledgementSent() const { return ackLeftToStore_; }
    // Runs after the store's acknowledgement has left (on the journal's sync thread).
    void whenAcknowledged(std::function<void()> hook) { acknowledged_ = std::move(hook); }
    // Presence folders go through `marker` (its thread) instead of being made here.
    void markPresenceThrough(PresenceMarker* marker) { presence_ = marker; }

    bool checkPassLimits(const SwipeRecord& record, const decision::PassLimit& limit) override;
    bool isManualInAutoOut(const SwipeRecord& record) override;
    void openDoor(int doorIndex, int openDelayMs) override;
    void pause(int milliseconds) override;
    void playPrompt(const std::string& waveFile) override;
    bool saveRecord(const SwipeRecord& record) override;
    void markPresence(decision::Direction direction, const std::string& cardNo) override;
    void showOnDisplay(const std::string& commandText) override;
    void forwardOnlineReply(const std::string& reply) override;
    std::time_t now() override { return std::time(nullptr); }
    void trace(const char* line) override;

private:
    limits::PassLimits& limits_;
    store::RecordStore* store_;
    transport::ReplyTarget target_;
    int messageSequence_;
    std::uint32_t ackNo_;
    bool ackLeftToStore_ = false;
    std::function<void()> acknowledged_;
    PresenceMarker* presence_ = nullptr;
};

// The prompt, when data/enable-service-sound is on.
void playPrompt(const std::string& waveFile);

}  // namespace tolvane::swipe
