/*
 * Takes one queued swipe message through parsing, checks, decision and acknowledgement. Records
 * that do not parse, and card numbers shorter than eight characters, are dropped. Each drop adds
 * to a failure count and can save the raw bytes, and its log line is limited by a RepeatSummary. A
 * valid swipe is decided with a ServiceActions made for that one swipe, bound to the handler's
 * shared limits, store, repeat times, used serials and presence marker. The acknowledgement then
 * leaves either from the store once the record is safe, or from here when the record was kept and
 * the store did not take that over. handleLocalCard runs the same decision for a desk-reader card,
 * with no reply target and no acknowledgement.
 */
#include "service/swipe/swipe_handler.h"

#include <cstdio>

#include "service/messages/swipe_parse.h"
#include "service/observe/failure_counts.h"
#include "service/swipe/service_actions.h"
#include "service/transport/device_sender.h"
#include "utility/log/capped_folder.h"
#include "utility/log/hex_dump.h"
#include "utility/log/repeat_summary.h"
#include "utility/log/run_log.h"
#include "utility/log/text_file.h"
#include "utility/photo/photo_store.h"
#include "utility/text/file_name.h"

namespace tolvane::swipe {

using decision::DecisionOutcome;
using decision::DecisionSettings;
using decision::OnlineChecks;
using decision::SwipeDecision;
using limits::PassLimits;
using lists::ListStore;
using messages::parseSwipe;
using observe::BadMessageKind;
using observe::DecisionObserver;
using observe::failureCounts;
using routing::logMessageClosingLine;
using store::RecordStore;
using transport::QueuedMessage;
using transport::ReplyTarget;
using transport::kRouteRegistered;
using transport::kRouteRegisteredOrDirect;
using transport::sendSyncAck;

namespace {
// Numbers shorter than this are never a card.
constexpr std::size_t kShortestNumber = 8;

// Anyone on the network can send junk: the same complaint is not written per message.
RepeatSummary invalidMessages("非法数据包");
RepeatSummary shortNumbers("ERROR：忽略长度小于8字节的消息[卡号<8]");
}  // namespace

SwipeHandler::SwipeHandler(SwipeSettings settings, DecisionSettings decisionSettings, ListStore& lists,
                           RecordStore* store, std::unique_ptr<PassLimits> limits,
                           std::unique_ptr<OnlineChecks> online)
    : settings_(settings), decisionSettings_(std::move(decisionSettings)), lists_(lists), personLookup_(lists),
      store_(store), limits_(std::move(limits)), online_(std::move(online)) {
    // The ledger of passages is kept only when the decision settings count passages.
    limits_->keepLedger(decisionSettings_.countsPassages());
}

void SwipeHandler::saveBadPackage(const QueuedMessage& message, const char* reason) const {
    // When saving bad packages is switched off, a refused message leaves no file.
    if (!settings_.saveBadPackages) return;
    char name[80];
    // Sequence 42 with reason "invalid" gives "msg-00000042-bad(invalid).bin"; %08d pads the
    // number to eight digits.
    std::snprintf(name, sizeof name, "msg-%08d-bad(%s).bin", message.sequence, reason);
    // The copy goes to ./xml, within the folder caps from the settings.
    CappedFolder::badFiles("./xml").write(name, message.data, settings_.badFileCaps);
}

// A message with no receive time (the default time point) is timed from now.
void SwipeHandler::handleSwipe(const QueuedMessage& message) {
    // The acknowledgement's latency includes the wait in the worker queue,
    // where an overloaded service spends most of it.
    const DecisionObserver::Clock::time_point receivedAt =
        message.receivedAt != DecisionObserver::Clock::time_point{} ? message.receivedAt
                                                                    : DecisionObserver::Clock::now();
    const std::string& data = message.data;
    logLine("-------------------------同步消息--------------------------\n");
    // parseSwipe fills idPhoto through the pointer when the message carries a photo.
    std::string idPhoto;
    SwipeRecord record = parseSwipe(data, message.sourceText, personLookup_, message.fromHttp, settings_.parse,
                                    message.sequence, &idPhoto);
    // Before the decision: the store takes the photo from ./img with the record.
    if (!idPhoto.empty()) parseImage(record.cardNo, idPhoto, std::string(), false);
    if (!record.valid) {
        // Asked once, so the divider and the hex dump appear together or not at all. The count and
        // the saved copy happen for every invalid message.
        const bool complain = invalidMessages.allow();
        if (complain) logLine("-------------------------非法消息--------------------------\n");
        failureCounts().badMessage(BadMessageKind::Invalid);
        saveBadPackage(message, "invalid");
        if (complain)
            logLine("非法数据包，长度=%d，数据=%s\n", static_cast<int>(data.size()),
                    hexDump(data.data(), static_cast<int>(data.size())).c_str());
        logMessageClosingLine();
        return;
    }
    logVerbose("DEBUG：数据格式合法\n");
    // A 7-character number is counted as ShortCard and saved as "idsize"; 8 characters go on to
    // the decision.
    if (record.cardNo.size() < kShortestNumber) {
        if (shortNumbers.allow()) logLine("ERROR：忽略长度小于8字节的消息[卡号<8]\n");
        failureCounts().badMessage(BadMessageKind::ShortCard);
        saveBadPackage(message, "idsize");
        return;
    }

    ReplyTarget target;
    target.address = message.source;
    // A UDP source is answered with kRouteRegisteredOrDirect, any other source with
    // kRouteRegistered.
    target.route = message.fromUdp ? kRouteRegisteredOrDirect : kRouteRegistered;
    target.adminPort = settings_.deviceAdminPort;
    target.devVersion = settings_.devVersion;
    // This stays false when deciding is switched off, so no acknowledgement is sent for a message
    // that was not decided.
    bool acknowledgeHere = false;
    if (settings_.decide) {
        // record.ackNo lets saveRecord hand the acknowledgement to the store.
        ServiceActions actions(*limits_, store_, target, message.sequence, record.ackNo);
        // The observer pointer and receivedAt are captured by value, because the hook runs on the
        // journal's sync thread after this call has returned.
        if (observer_) actions.whenAcknowledged([o = observer_, receivedAt] { o->swipeAcknowledged(receivedAt); });
        actions.markPresenceThrough(&presence_);
        SwipeDecision decision(decisionSettings_, lists_, repeatTimes_, actions, *online_, &usedSerials_);
        const DecisionOutcome outcome = decision.decide(record);
        const bool kept = outcome.stored;
        if (observer_) observer_->swipeDecided(record, kept);
        // Kept through the journal: acknowledgementSent is true, so nothing is sent here. Kept by
        // a synchronous save: it is sent here. Not kept: it is never sent.
        acknowledgeHere = kept && !actions.acknowledgementSent();
    }
    // Only a kept record may be forgotten by the controller; with the journal
    // the store acknowledges once the record is on disk.
    if (record.ackNo != 0 && acknowledgeHere) {
        // The observer gets the same receivedAt as on the store's path, so both paths measure
        // latency from arrival.
        sendSyncAck(target, record.ackNo);
        if (observer_) observer_->swipeAcknowledged(receivedAt);
    }
    logMessageClosingLine();
}

void SwipeHandler::handleLocalCard(const IdFields& card, const std::string& readerText, int messageSequence) {
    SwipeRecord record = SwipeRecord::fromIdCard(card, readerText);
    logLine("时间 = %s, 信息 = %s, 姓名 = %s, 卡号 = %s\n", record.recvTimeText.c_str(), record.info.c_str(),
            record.name.c_str(), record.cardNo.c_str());
    ReplyTarget none;
    // With no ackNo, the number defaults to 0, so saveRecord saves synchronously and the empty
    // target is never sent an acknowledgement.
    ServiceActions actions(*limits_, store_, none, messageSequence);
    actions.markPresenceThrough(&presence_);
    SwipeDecision decision(decisionSettings_, lists_, repeatTimes_, actions, *online_, &usedSerials_);
    decision.decideLocalCard(record);
}

}  // namespace tolvane::swipe
