/*
 * Builds what the live decision stream publishes for one event: a topic from a prefix and the
 * device id, and a one-line JSON object. Every text field is converted from GBK to UTF-8 before it
 * is used.
 */
#include "service/observe/decision_message.h"

#include <json/json.h>

#include "service/observe/iso_local_time.h"
#include "utility/text/charset.h"

namespace tolvane::observe {

std::string decisionTopic(const std::string& prefix, const std::string& device) {
    std::string level = gbkToUtf8(device);
    // Bytes at or above 0x80 are kept, so multibyte UTF-8 names survive; only the level separator,
    // the wildcards and control bytes are replaced.
    for (char& c : level)
        if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    if (level.empty()) level = "unknown";
    std::string topic = gbkToUtf8(prefix);
    while (!topic.empty() && topic.back() == '/') topic.pop_back();
    // Trailing slashes are stripped first, so the prefixes "door/" and "door" with device "A/B"
    // both give "door/A_B"; an empty prefix leaves the bare level.
    return topic.empty() ? level : topic + "/" + level;
}

std::string decisionJson(const DecisionEvent& event) {
    Json::Value value(Json::objectValue);
    value["kind"] = event.kind == DecisionEvent::Kind::Swipe ? "swipe" : "report";
    value["device"] = gbkToUtf8(event.device);
    value["card"] = gbkToUtf8(event.card);
    value["person"] = gbkToUtf8(event.person);
    value["direction"] = directionName(event.direction);
    value["decision"] = event.passed ? "pass" : "refuse";
    value["kept"] = event.kept;
    value["reason"] = gbkToUtf8(event.reason);
    value["reason_code"] = event.reasonCode;
    value["time"] = gbkToUtf8(isoLocalTime(event.time));
    value["has_photo"] = !event.photo.empty();
    if (!event.photo.empty()) value["photo"] = "/api/v1/photos/" + gbkToUtf8(event.photo);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

}  // namespace tolvane::observe
