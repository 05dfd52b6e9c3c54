#pragma once
// One synchronous swipe from datagram to database: parse the message into a
// record, refuse what is not a swipe, decide, answer the controller, hand
// the record to the store and acknowledge it. Also the cards of the host's
// own desk reader, which take the same decision without a controller.
//
// Threads: handleSwipe runs on the message workers (several at once), on the
// reactor thread without workers, and on the maintenance thread for the test
// input; handleLocalCard on the desk-reader thread. Settings and the decision
// settings are fixed at construction. The repeat times and used serials lock
// themselves; the lists, the record store and the pass limits say their own
// rules. The handler owns the pass limits, the online checks and the presence
// marker (whose thread ends with the handler); the lists
// and the record store belong to the coordinator and outlive the handler.

#include <memory>
#include <string>

#include "service/decision/decision_settings.h"
#include "service/limits/pass_limits.h"
#include "service/decision/swipe_decision.h"
#include "service/lists/list_person_lookup.h"
#include "service/lists/list_store.h"
#include "service/observe/decision_observer.h"
#include "service/routing/message_router.h"
#include "service/store/record_store.h"
#include "service/swipe/presence_marker.h"
#include "service/swipe/swipe_settings.h"
#include "service/swipe/used_serials.h"
#include "utility/identity/id_fields.h"

namespace tolvane::swipe {

class SwipeHandler : public routing::SwipeMessageHandler {
public:
    // A null store keeps nothing (the decision still runs).
    SwipeHandler(SwipeSettings settings, decision::DecisionSettings decisionSettings, lists::ListStore& lists, store::RecordStore* store,
                 std::unique_ptr<limits::PassLimits> limits, std::unique_ptr<decision::OnlineChecks> online);

    void handleSwipe(const transport::QueuedMessage& message) override;

    // A card read on the host's desk reader: decided, prompted, stored.
    void handleLocalCard(const IdFields& card, const std::string& readerText, int messageSequence);

    // Told of every decided swipe and acknowledgement; set before messages arrive.
    void setObserver(observe::DecisionObserver* observer) { observer_ = observer; }

private:
    void saveBadPackage(const transport::QueuedMessage& message, const char* reason) const;

    const SwipeSettings settings_;
    const decision::DecisionSettings decisionSettings_;
    lists::ListStore& lists_;
    lists::ListPersonLookup personLookup_;
    store::RecordStore* store_;
    std::unique_ptr<limits::PassLimits> limits_;
    std::unique_ptr<decision::OnlineChecks> online_;
    decision::RepeatTimes repeatTimes_;
    UsedSerials usedSerials_;
    observe::DecisionObserver* observer_ = nullptr;
    PresenceMarker presence_;
};

}  // namespace tolvane::swipe
