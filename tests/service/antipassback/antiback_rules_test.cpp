// The area server's pure rules: card keys, request layouts, the decision on
// positions and remaining counts, the configuration block.

#include "service/antipassback/antiback_rules.h"

#include <gtest/gtest.h>

#include "tests/service/antipassback/antiback_requests.h"

using namespace tolvane::antipassback;

namespace {

using namespace antiback_test;

// Checks the area server's pure functions, with no files or sockets involved. It covers how a
// card's two 32-bit halves become its key and which request lengths and commands parse. It also
// covers what a check decides from a position, a remaining count, a direction and the two counting
// flags. Last, it covers how the configuration block is reshaped for a search answer and for
// keeping. Requests come from the antiback_test builders, so the offsets asserted are the ones
// those builders write.
TEST(AntibackCardKey, FollowsTheRightsRules) {
    struct Case {
        const char* what;
        std::uint32_t high, low;
        // With force3 and a high half of zero, the key is byte 2 of low in decimal, a comma, then
        // the two lowest bytes of low in decimal. The top byte is ignored. The identity-number
        // case shows force3 having no effect when high is set.
        bool force3;
        std::string key;
    } cases[] = {
        {"plain card", 0, 1234, false, "0000001234"},
        {"plain card, largest", 0, 4294967295u, false, "4294967295"},
        // bytes 00 AB CD EF: facility 0xAB, number 0xCDEF
        {"three-byte card", 0, 11259375, true, "171,52719"},
        {"three-byte card drops the top byte", 0, 0x01ABCDEF, true, "171,52719"},
        {"identity number", 11010519, 491231002, false, "11010519491231002X"},
        {"identity number, option ignored", 11010519, 491231002, true, "11010519491231002X"},
        {"high half too large for the plain form", 4294967295u, 5, false, "42949672950000000005"},
        {"low half too large for the plain form", 12345678, 1000000000, false, "00123456781000000000"},
        // text "A1" and its terminating zero in the first half
        {"text card of 2 bytes", 0x3141, 0, false, "00000126090000000000"},
        // text "ABCDE": the first half alone is too large for the plain form
        {"text card of 5 bytes", 0x44434241, 0x45, false, "11452585610000000069"},
    };
    // When neither the plain form nor the identity form applies, the key is both halves as ten
    // zero-padded digits, high first. For example, 12345678 and 1000000000 give 0012345678
    // followed by 1000000000.
    for (const Case& c : cases) EXPECT_EQ(antibackCardKey(c.high, c.low, c.force3), c.key) << c.what;
}

TEST(AntibackRequests, CheckIsExactly49BytesOfCommand0xC0) {
    // The halves are read little-endian at bytes 36 and 40 and the direction at byte 45, where
    // checkRequest puts them.
    auto request = parsePassageRequest(checkRequest(0x01020304, 0xA0B0C0D0, 2));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->high, 0x01020304u);
    EXPECT_EQ(request->low, 0xA0B0C0D0u);
    EXPECT_EQ(request->direction, 2);

    // A check must be exactly 49 bytes. One byte fewer or one more and it is not parsed.
    EXPECT_FALSE(parsePassageRequest(checkRequest(0, 1, 1, 48)));
    EXPECT_FALSE(parsePassageRequest(checkRequest(0, 1, 1, 50)));
    std::string otherCommand = checkRequest(0, 1, 1);
    // Byte 28 carries the command, and any value other than 0xC0 rejects the frame.
    otherCommand[28] = 0x12;
    EXPECT_FALSE(parsePassageRequest(otherCommand));
}

TEST(AntibackRequests, RightRecordFieldsAndLength) {
    // Add record layout: halves at 32 and 36, the count as two little-endian bytes at 50, flags at
    // 52. It needs all 56 bytes, so 55 is rejected.
    auto record = parseRightRecord(rightRequest(0x12, 0x11223344, 0x55667788, 60102, 0x80000001));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->high, 0x11223344u);
    EXPECT_EQ(record->low, 0x55667788u);
    EXPECT_EQ(record->remaining, 60102);
    EXPECT_EQ(record->flags, 0x80000001u);
    EXPECT_FALSE(parseRightRecord(rightRequest(0x12, 1, 2, 3, 0, 55)));
}

TEST(AntibackDecision, PositionsAndRemainingCounts) {
    using namespace antiback;
    const std::optional<int> none;
    struct Case {
        const char* what;
        int position, remaining, direction;
        bool reduceIn, reduceOut;
        // Result 0 lets the card pass, 11 refuses it for its position, and 3 refuses it for lack
        // of passages. position2 and remaining2 are set only when the decision changes them, and
        // after is the count reported afterwards.
        int result;
        std::optional<int> position2, remaining2;
        int after;
    } cases[] = {
        {"free card enters", 0, 65535, 1, false, false, 0, 2, none, 65535},
        {"free card leaves", 0, 65535, 2, false, false, 0, 1, none, 65535},
        {"unknown direction counts as leaving", 0, 65535, 0, false, false, 0, 1, none, 65535},
        {"inside, enters again", 2, 65535, 1, false, false, 11, none, none, 65535},
        {"inside, leaves", 2, 65535, 2, false, false, 0, 1, none, 65535},
        {"outside, enters", 1, 65535, 1, false, false, 0, 2, none, 65535},
        {"outside, leaves again", 1, 65535, 2, false, false, 11, none, none, 65535},
        {"anti-passback off, enters", 3, 65535, 1, false, false, 0, none, none, 65535},
        {"anti-passback off, leaves", 3, 65535, 2, false, false, 0, none, none, 65535},
        {"deleted, unlimited", -1, 65535, 1, true, true, 11, none, none, 65535},
        {"deleted, passages left", -1, 5, 2, true, true, 11, none, none, 5},
        {"unknown position", 7, 65535, 1, false, false, 11, none, none, 65535},
        {"last passage", 3, 1, 1, true, false, 0, none, 0, 0},
        {"no passage left", 3, 0, 1, true, false, 3, none, none, 0},
        {"no passage left keeps the position", 0, 0, 1, true, false, 3, none, none, 0},
        {"negative count", 3, -4, 1, true, false, 3, none, none, -4},
        {"entries not counted", 0, 5, 1, false, true, 0, 2, none, 5},
        {"exits not counted", 0, 5, 2, true, false, 0, 1, none, 5},
        {"one counter for both ways", 0, 5, 2, false, true, 0, 1, 4, 4},
        {"two counters, exit", 3, 60102, 2, false, true, 0, none, 60101, 60101},
        {"two counters, entry", 3, 60102, 1, true, false, 0, none, 60002, 60002},
        {"two counters, no exit left", 3, 60100, 2, false, true, 3, none, none, 60100},
        {"two counters, no entry left", 3, 60005, 1, true, false, 3, none, none, 60005},
        {"unlimited never changes", 0, 65535, 1, true, true, 0, 2, none, 65535},
    };
    for (const Case& c : cases) {
        // Direction 1 enters, and the cases show direction 0 treated as leaving. An entry at
        // position 2 or an exit at position 1 is refused, as are position -1 and an unknown
        // position such as 7. Position 3 never changes. The count 65535 never drops. Otherwise a
        // count is checked only when the direction's reduce flag is set: zero or less refuses with
        // 3 and keeps the position, and anything else drops by one. From 60102, an exit takes one
        // and an entry takes a hundred. 60100 refuses an exit and 60005 refuses an entry.
        PassageDecision d = decidePassage(c.position, c.remaining, c.direction, c.reduceIn, c.reduceOut);
        EXPECT_EQ(d.result, c.result) << c.what;
        EXPECT_EQ(d.newPosition, c.position2) << c.what;
        EXPECT_EQ(d.newRemaining, c.remaining2) << c.what;
        EXPECT_EQ(d.remainingAfter, c.after) << c.what;
    }
}

TEST(AntibackConfigBlock, SearchFillsTheAddressTheRequestCameIn) {
    // Filling with 0x11 makes every rewritten byte show. Byte 100 gets 0x2F so the bit change can
    // be seen.
    std::string block(192, '\x11');
    block[100] = '\x2F';
    const std::array<std::uint8_t, 4> address{192, 168, 7, 9};
    // The result is 616 bytes: the 192-byte block with its fields rewritten, then 424 zero bytes.
    std::string data = searchAnswerData(block, address);
    ASSERT_EQ(data.size(), 616u);
    for (std::size_t offset : {22u, 30u, 34u, 158u})
        EXPECT_EQ(data.substr(offset, 4), "\xC0\xA8\x07\x09") << offset;
    // Bytes 26 to 29 become FF FF FF 00 whatever the block held there.
    EXPECT_EQ(data.substr(26, 4), std::string("\xFF\xFF\xFF\x00", 4));
    EXPECT_EQ(static_cast<unsigned char>(data[100]), 0x1F);  // bit 5 off, bit 4 on
    // Byte 190 comes out as 0xEE from 0x11. Byte 21, just before the first address, is left as it
    // was.
    EXPECT_EQ(static_cast<unsigned char>(data[190]), 0xEE);
    EXPECT_EQ(data[21], '\x11');
    EXPECT_EQ(data.substr(192), std::string(424, '\0'));

    // With no arrival address, the first 192 bytes are the block unchanged.
    std::string unknown = searchAnswerData(block, std::nullopt);
    EXPECT_EQ(unknown.substr(0, 192), block);
}

TEST(AntibackConfigBlock, KeptBlockRepeatsItsDeviceAddress) {
    std::string block(192, '\0');
    block.replace(22, 4, "\x0A\x00\x00\x07", 4);
    // Keeping copies the device address at 22 to the three other address offsets and sets 26 to 29
    // to FF FF FF FF. The size stays 192.
    std::string kept = blockToKeep(block);
    ASSERT_EQ(kept.size(), 192u);
    for (std::size_t offset : {22u, 30u, 34u, 158u}) EXPECT_EQ(kept.substr(offset, 4), block.substr(22, 4)) << offset;
    EXPECT_EQ(kept.substr(26, 4), "\xFF\xFF\xFF\xFF");
}

TEST(AntibackConfigBlock, BuiltInBlockIsNamedAreaServer) {
    std::string block = builtInConfigBlock();
    ASSERT_EQ(block.size(), 192u);
    // The built-in block starts with the name text, compared over that text's own byte length.
    EXPECT_EQ(block.substr(0, std::string("区域服务器").size()), "区域服务器");
}

}  // namespace
