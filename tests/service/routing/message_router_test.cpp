/*
 * Checks that MessageRouter hands each queued message to exactly one of two handlers. A complete
 * envelope goes to the report handler with its kind, and anything else goes to the swipe handler:
 * extra bytes after an envelope, a cut-short envelope, plain text or an empty message. One
 * Recorder serves as both handlers, so its single list shows which route each message took.
 */
#include "service/routing/message_router.h"

#include <gtest/gtest.h>
#include <vector>

using namespace tolvane::protocol;
using namespace tolvane::routing;
using namespace tolvane::transport;

namespace {

struct Recorder : ReportHandler, SwipeMessageHandler {
    std::vector<std::string> seen;  // "report <kind>" or "swipe"
    void handleReport(const EnvelopeView& envelope, const QueuedMessage&) override {
        // The kind is stored as its number, so the expected routes are written as "report 4".
        seen.push_back("report " + std::to_string(envelope.kind));
    }
    void handleSwipe(const QueuedMessage&) override { seen.push_back("swipe"); }
};

QueuedMessage messageOf(std::string bytes) {
    QueuedMessage m;
    m.data = std::move(bytes);
    return m;
}

TEST(MessageRouter, ExactEnvelopesAreReportsEverythingElseIsASwipe) {
    const std::string heartbeat = buildEnvelope(kConnectionCheck, 0, "DEV01|1");
    struct Case {
        const char* what;
        std::string bytes;
        std::string route;
    } cases[] = {
        {"event log", buildEnvelope(kEventLog, 7, "a|b"), "report 1"},
        {"connection check", heartbeat, "report 4"},
        {"time request with an empty body", buildEnvelope(kTimeRequest, 0, ""), "report 10"},
        {"rewritten heartbeat command", rewriteCommandText(".heartbeat.DEV01|1"), "report 4"},
        {"envelope with bytes after it", heartbeat + "X", "swipe"},
        {"envelope cut short", heartbeat.substr(0, heartbeat.size() - 1), "swipe"},
        {"text swipe", "12345678|1|DEV01|4|2026-12-12 09:00:00|1|1|1", "swipe"},
        {"empty message", "", "swipe"},
    };
    // A fresh Recorder and router for each case keep entries from carrying over between cases.
    for (const Case& c : cases) {
        Recorder recorder;
        MessageRouter router(recorder, recorder);
        router.handleMessage(messageOf(c.bytes));
        // Comparing against a one-element vector proves the message was routed once and to only
        // one handler.
        EXPECT_EQ(recorder.seen, std::vector<std::string>{c.route}) << c.what;
    }
}

}  // namespace
