// The registry with many sources on one endpoint: replies find the entry of
// their address, a heartbeat moves its device away from the other keys that
// announced it and asks only those keys, whatever the registry holds; a
// device's row carries its first seen and message count across moves.

#include <gtest/gtest.h>

#include "service/transport/address_text.h"
#include "service/transport/stream_manager.h"
#include "tests/support/fake_endpoint.h"
#include "tests/support/run_folder.h"

using namespace tolvane::transport;

namespace {

// Counts how often the registry asks it about a source.
class CountingEndpoint : public FakeEndpoint {
public:
    bool hasRemote(const std::string& remote) override {
        ++questions;
        return FakeEndpoint::hasRemote(remote);
    }
    bool hasDeviceAt(const std::string& remote, const std::string& id) override {
        ++questions;
        return FakeEndpoint::hasDeviceAt(remote, id);
    }
    long questions = 0;
};

class ManySources : public ::testing::Test {
protected:
    static constexpr int kSources = 5000;

    void SetUp() override {
        registry.clear();
        for (int n = 0; n < kSources; ++n) {
            registry.add(key(n), endpoint);
            registry.registerDevice(endpoint, key(n), device(n), "");
        }
    }
    void TearDown() override { registry.clear(); }

    static std::string key(int n) { return "10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1) + ":5000"; }
    static std::string device(int n) { return "DEV" + std::to_string(n); }
    static ACE_INET_Addr address(const std::string& text) {
        ACE_INET_Addr parsed;
        EXPECT_TRUE(parseAddressText(text, parsed)) << text;
        return parsed;
    }
    // The registry's answer for a reply to `text`: the endpoint, or null.
    SocketBase* replyEndpoint(const std::string& text) { return registry.findByAddress(address(text)).get(); }

    RunFolder run;
    StreamManager& registry = StreamManager::instance();
    EndpointRef endpoint = EndpointRef::adopt(new CountingEndpoint);
    CountingEndpoint& fake = *static_cast<CountingEndpoint*>(endpoint.get());
};

TEST_F(ManySources, RepliesFindTheirEntryAfterAddsRemovesAndMoves) {
    EXPECT_EQ(replyEndpoint(key(0)), endpoint.get());
    EXPECT_EQ(replyEndpoint(key(kSources - 1)), endpoint.get());
    EXPECT_EQ(replyEndpoint("10.9.9.9:5000"), nullptr) << "never registered";

    registry.remove(key(7));
    EXPECT_EQ(replyEndpoint(key(7)), nullptr) << "removed";

    // DEV9 reappears at a new address: the old key goes, the new one answers.
    const std::string moved = "10.2.0.1:6000";
    registry.add(moved, endpoint);
    registry.registerDevice(endpoint, moved, device(9), "");
    EXPECT_EQ(replyEndpoint(moved), endpoint.get());
    EXPECT_EQ(replyEndpoint(key(9)), nullptr);
    EXPECT_FALSE(registry.contains(key(9)));
    EXPECT_EQ(registry.entries().size(), static_cast<std::size_t>(kSources) - 1);
}

TEST_F(ManySources, AHeartbeatMovesOnlyItsOwnDevice) {
    const struct {
        const char* what;
        std::string key;     // where the heartbeat comes from
        std::string device;  // what it announces
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    } cases[] = {
        {"the same source again", key(1), device(1), {}, {key(1), key(2)}},
        {"a device at a new source", "10.2.0.2:5000", device(2), {key(2)}, {key(1), key(3), "10.2.0.2:5000"}},
        // key(3) now announces DEV4: DEV3 has no source left, DEV4 moved off key(4).
        {"a source that announces another device", key(3), device(4), {key(4)}, {key(3), key(5)}},
        {"the device the source announced before", "10.2.0.3:5000", device(3), {}, {key(3), "10.2.0.3:5000"}},
        {"the device it announces now", "10.2.0.4:5000", device(4), {key(3)}, {"10.2.0.4:5000"}},
        {"a device whose source was removed", "10.2.0.5:5000", device(7), {}, {"10.2.0.5:5000", key(6), key(8)}},
    };
    registry.remove(key(7));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!registry.contains(c.key)) registry.add(c.key, endpoint);
        const std::size_t before = registry.entries().size();
        fake.questions = 0;
        registry.registerDevice(endpoint, c.key, c.device, "");
        for (const std::string& k : c.gone) EXPECT_FALSE(registry.contains(k)) << k;
        for (const std::string& k : c.kept) EXPECT_TRUE(registry.contains(k)) << k;
        EXPECT_EQ(registry.entries().size(), before - c.gone.size());
        EXPECT_LE(fake.questions, 2) << "only the keys that announced the device are asked";
    }
}

TEST_F(ManySources, IdsAnOperatorAssignedAreFoundByTheNextHeartbeat) {
    // The management pipe names key(1)'s device DEV-NEW; when DEV-NEW then
    // reports from another address, key(1) is its old place and goes.
    ASSERT_TRUE(registry.assignDeviceIds(key(1), "DEV-NEW", ""));
    EXPECT_FALSE(registry.assignDeviceIds("10.9.9.9:5000", "DEV-X", "")) << "not registered";
    const std::string moved = "10.2.0.9:5000";
    registry.add(moved, endpoint);
    registry.registerDevice(endpoint, moved, "DEV-NEW", "");
    EXPECT_FALSE(registry.contains(key(1)));
    EXPECT_TRUE(registry.contains(key(2)));
    // Its former id no longer points at it: DEV1 elsewhere removes nothing.
    registry.add("10.2.0.10:5000", endpoint);
    registry.registerDevice(endpoint, "10.2.0.10:5000", device(1), "");
    EXPECT_TRUE(registry.contains(moved));
}

// First seen and message counts per device row, from the endpoint's per-key
// counts: a device that moves keeps them, an announcing key adds its own, a
// device whose last key went starts anew.
class DeviceCounts : public ::testing::Test {
protected:
    void SetUp() override { registry.clear(); }
    void TearDown() override { registry.clear(); }

    struct Step {
        const char* key;
        std::time_t firstSeen;  // the key's own counts, as its endpoint keeps them
        std::uint64_t messages;
        const char* device;  // announced; "" for none
        bool removed;        // the sweep removes the key instead
    };
    void apply(const Step& step) {
        if (step.removed) {
            registry.remove(step.key);
            return;
        }
        fake.tallies[step.key] = {step.firstSeen, step.messages};
        fake.heard[step.key] = step.firstSeen;
        if (!registry.contains(step.key)) registry.add(step.key, endpoint);
        if (*step.device) registry.registerDevice(endpoint, step.key, step.device, "");
    }
    std::vector<StreamManager::DeviceSeen> rowsOf(const std::string& device) {
        std::vector<StreamManager::DeviceSeen> rows;
        for (StreamManager::DeviceSeen& seen : registry.devicesSeen())
            if (seen.device == device) rows.push_back(std::move(seen));
        return rows;
    }

    RunFolder run;
    StreamManager& registry = StreamManager::instance();
    EndpointRef endpoint = EndpointRef::adopt(new FakeEndpoint);
    FakeEndpoint& fake = *static_cast<FakeEndpoint*>(endpoint.get());
};

TEST_F(DeviceCounts, AMovedDeviceKeepsItsFirstSeenAndAddsItsMessages) {
    const std::string a = "10.0.0.1:5000", b = "10.0.0.1:5001", c = "10.0.0.2:5000";
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::time_t firstSeen;
        std::uint64_t messages;
        std::string address;
    } cases[] = {
        {"one key", {{a.c_str(), 100, 3, "DEV1", false}}, 100, 3, a},
        {"moved to another port", {{a.c_str(), 100, 3, "DEV1", false}, {b.c_str(), 200, 2, "DEV1", false}}, 100, 5, b},
        {"moved twice",
         {{a.c_str(), 100, 3, "DEV1", false}, {b.c_str(), 200, 2, "DEV1", false}, {c.c_str(), 300, 1, "DEV1", false}},
         100,
         6,
         c},
        // b was heard before it announced: its own first seen is the earlier one.
        {"a key heard first announces later",
         {{b.c_str(), 50, 4, "", false}, {a.c_str(), 100, 3, "DEV1", false}, {b.c_str(), 50, 5, "DEV1", false}},
         50,
         8,
         b},
        {"the sweep forgot it before it came back",
         {{a.c_str(), 100, 3, "DEV1", false}, {a.c_str(), 0, 0, "", true}, {b.c_str(), 400, 1, "DEV1", false}},
         400,
         1,
         b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        registry.clear();
        fake.tallies.clear();
        fake.heard.clear();
        fake.deviceIds.clear();
        for (const Step& step : c.steps) apply(step);
        const auto rows = rowsOf("DEV1");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].firstSeen, c.firstSeen);
        EXPECT_EQ(rows[0].messages, c.messages);
        EXPECT_EQ(rows[0].address, c.address);
        EXPECT_EQ(registry.devicesSeen().size(), 1u) << "no row for a key that joined the device";
    }
}

TEST_F(DeviceCounts, AKeyThatAnnouncedNothingShowsItsOwnCounts) {
    apply({"10.0.0.9:7000", 70, 2, "", false});
    const auto rows = rowsOf("10.0.0.9:7000");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].firstSeen, 70);
    EXPECT_EQ(rows[0].messages, 2u);
}

}  // namespace
