#pragma once
// A decision as the live stream publishes it: its topic and its JSON text,
// both UTF-8 (the event's texts are GBK).

#include <string>

#include "service/observe/decision_observer.h"

namespace tolvane::observe {

// <prefix>/<device>; characters a topic cannot carry in a level (/, +, #,
// controls) become "_", an empty device "unknown".
std::string decisionTopic(const std::string& prefix, const std::string& device);

// One line of JSON: kind, device, card, person, direction, decision, kept,
// reason, reason_code, time (ISO 8601 with the local zone's offset),
// has_photo, and with a photo its console path (photo).
std::string decisionJson(const DecisionEvent& event);

}  // namespace tolvane::observe
