#pragma once

#include "service/observe/decision_observer.h"

namespace tolvane::observe {

// A consumer of each decision besides the MQTT stream (the web console's).
// Threads: the message workers, several at once; offer must not block.
class DecisionListener {
public:
    virtual ~DecisionListener() = default;
    virtual void offer(const DecisionEvent& event) = 0;
};

}  // namespace tolvane::observe
