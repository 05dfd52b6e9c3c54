/*
 * The running service's side of the decision's actions: count checks go to the shared pass limits,
 * door, display and online replies go to the controller at the swipe's reply target, prompts play
 * on the host, and records go to the store. saveRecord picks between the store's synchronous save
 * and a journaled keep whose callback sends the acknowledgement later; acknowledgementSent then
 * tells the handler not to send it itself. Presence marks go through a PresenceMarker when one was
 * set, otherwise they are applied on the calling thread.
 */
#include "service/swipe/service_actions.h"

#include <chrono>
#include <thread>

#include "service/protocol/command_frames.h"
#include "service/swipe/swipe_settings.h"
#include "utility/log/run_log.h"
#include "utility/log/time_text.h"
#include "utility/sound/sound_output.h"
#include "utility/text/file_name.h"

namespace tolvane::swipe {

using decision::Direction;
using decision::PassLimit;
using decision::countedPassagesText;
using protocol::buildDisplayTextFrame;
using store::RecordOrigin;
using transport::sendDoorOpen;
using transport::sendSyncAck;
using transport::sendToDevice;

// An empty file name is skipped even with prompts on, so the sound output is never asked to play
// nothing.
void playPrompt(const std::string& waveFile) {
    if (servicePromptsEnabled() && !waveFile.empty()) playSound(waveFile);
}

// The window and both caps pass through unchanged; only the counted passages are turned into text
// by countedPassagesText.
bool ServiceActions::checkPassLimits(const SwipeRecord& record, const PassLimit& limit) {
    return limits_.checkPassLimits(record, limit.windowSeconds, limit.cardLimit, limit.totalLimit,
                                   countedPassagesText(limit.counted));
}

bool ServiceActions::isManualInAutoOut(const SwipeRecord& record) { return limits_.isManualInAutoOut(record); }

void ServiceActions::openDoor(int doorIndex, int openDelayMs) { sendDoorOpen(target_, doorIndex, openDelayMs); }

void ServiceActions::pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void ServiceActions::playPrompt(const std::string& waveFile) { swipe::playPrompt(waveFile); }

bool ServiceActions::saveRecord(const SwipeRecord& record) {
    // With no store nothing is kept, yet true lets the decision go on as if it were saved.
    if (!store_) return true;
    // Counts see it at once, not when its batch is committed.
    limits_.recordKept(record);
    // An ackNo of 0 means nobody awaits an acknowledgement, so the store's synchronous save gives
    // the result.
    if (ackNo_ == 0) return store_->saveRecord(record, messageSequence_);
    // The worker goes on with the next swipe while this one reaches the disk.
    store_->keepRecord(record, messageSequence_, RecordOrigin::Live,
                       [target = target_, ackNo = ackNo_, acknowledged = acknowledged_](bool kept) {
                           // A record the store could not keep gets no acknowledgement.
                           if (!kept) return;
                           sendSyncAck(target, ackNo);
                           if (acknowledged) acknowledged();
                       });
    // True is returned at once. The handler reads this flag so it does not acknowledge the record
    // a second time.
    ackLeftToStore_ = true;
    return true;
}

void ServiceActions::markPresence(Direction direction, const std::string& cardNo) {
    // The card number becomes a folder name, so anything that is not a plain file name, or an
    // unknown direction, leaves no mark.
    if (!isPlainFileName(cardNo) || direction == Direction::Unknown) return;
    // In becomes 1 (make the folder); every other known direction becomes 2 (remove it).
    const int presenceDirection = direction == Direction::In ? 1 : 2;
    const std::string day = "stat/manIn-" + timeText("%Y%m%d", false);
    // Without a marker the folder is made on this thread, and the swipe waits for the file system.
    if (presence_)
        presence_->mark(day, presenceDirection, cardNo);
    else
        applyPresenceMark(day, presenceDirection, cardNo);
}

void ServiceActions::showOnDisplay(const std::string& commandText) {
    sendToDevice(buildDisplayTextFrame(commandText), target_.address, target_.route, target_.adminPort);
}

void ServiceActions::forwardOnlineReply(const std::string& reply) {
    // The reply goes out behind a fixed prefix and "=>", to the same address, route and admin port
    // as the other frames.
    sendToDevice("5C2E94A7D01B4F6380E7B9C24A6D18F3=>" + reply, target_.address, target_.route, target_.adminPort);
    logVerbose("DEBUG：HTTP实时在线验证返回数据已经转发给控制板=%s\n", reply.c_str());
}

// The line is passed as an argument, not as the format, so a '%' in it is printed as it stands.
void ServiceActions::trace(const char* line) { logVerbose("%s", line); }

}  // namespace tolvane::swipe
