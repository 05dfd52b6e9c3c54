/*
 * Checks the byte layout of the controller command frames by rendering each builder's output as
 * spaced hex and comparing it with a preamble constant followed by the expected header, payload
 * and checksum. Where a builder takes a trailing 1 or 0, 1 yields the current layout and 0 the
 * older one. The older layout gives short frames and no time frame. Sequenced frames draw numbers
 * from a counter shared through nextFrameSequence, so tests read the number back rather than
 * fixing it. One test walks that counter past its wrap.
 */
#include "service/protocol/command_frames.h"

#include <gtest/gtest.h>
#include <set>

using namespace tolvane::protocol;

namespace {

// Writes each byte as two uppercase hex digits, high nibble first, with single spaces between
// bytes and none at either end. For example, bytes 0x10 0x2C give "10 2C", and an empty input
// gives an empty string.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Current-layout preamble of 24 bytes: sixteen 0x55 then eight 0xFF. Current frames follow it with
// four more bytes and then put the command byte at offset 28.
const std::string kPreamble = "55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 FF FF FF FF FF FF FF FF";
// Older-layout preamble of 32 bytes: sixteen alternating 0x55/0xAA then sixteen 0xFF. The command
// byte follows it directly.
const std::string kOlderPreamble =
    "55 AA 55 AA 55 AA 55 AA 55 AA 55 AA 55 AA 55 AA FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF";

// The checksum is the low byte of the sum of every byte from the command byte to the end of the
// payload. For example, the rights result gives 0x58+0x05+0x01+0x07 = 0x65. The antiback answer
// uses its own 28-byte preamble and goes out as command 0xC1 when asked for 0xC0.
TEST(CommandFrames, CurrentFormatByteForByte) {
    std::tm when{};
    // Each time field goes out as one packed-BCD byte in the order year within its century, month
    // counted from 1 (tm_mon 11 gives 0x12), day, hour, minute, second, weekday.
    when.tm_year = 2026 - 1900, when.tm_mon = 11, when.tm_mday = 12, when.tm_hour = 9, when.tm_min = 5;
    when.tm_sec = 59, when.tm_wday = 6;
    struct Case {
        const char* what;
        std::string frame;
        std::string expected;
    } cases[] = {
        // door index 1 -> door 2, 3000 ms = 300 (0x012C) units; sum 10+0+0+3+02+01+2C = 0x42
        {"door open", buildDoorOpenFrame(1, 3000, 1), kPreamble + " FF FF FF FF 10 00 00 03 02 01 2C 42"},
        // length field 3, seven BCD bytes; checksum over 11 bytes: 26+3+26+12+12+09+05+59+06 = 0xE0
        {"time", buildTimeFrame(when, 1), kPreamble + " FF FF FF FF 26 00 00 03 26 12 12 09 05 59 06 E0"},
        // 44 + 6 + 78+56+34+12 + 41+42 = 0x2E1 -> E1
        {"record ack", buildRecordAckFrame(0x44, 0x12345678, "AB", 1),
         kPreamble + " FF FF FF FF 44 00 00 06 78 56 34 12 41 42 E1"},
        {"rights result", buildRecordAckFrame(0x58, 1, std::string(1, '\x07'), 1),
         kPreamble + " FF FF FF FF 58 00 00 05 01 00 00 00 07 65"},
        {"check answer", buildCheckAnswerFrame(), kPreamble + " FF FF FF FF 70 00 00 00 70"},
        {"antiback answer", buildAntibackAnswerFrame(0xC0, 2, ""),
         "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA FF FF FF FF FF FF FF FF FF FF FF FF C1 02 00 00 C3"},
    };
    // The case name is streamed after each comparison so a failing frame can be told apart.
    for (const Case& c : cases) EXPECT_EQ(hex(c.frame), c.expected) << c.what;
    // 36 = 24 preamble + 4 + 4 header bytes (command, two zeros, length) + 3 payload bytes + 1
    // checksum.
    EXPECT_EQ(buildDoorOpenFrame(0, 3000, 1).size(), 36u);
    // 40 = 24 + 4 + 4 header bytes + 7 BCD bytes + 1 checksum.
    EXPECT_EQ(buildTimeFrame(when, 1).size(), 40u);
}

// In the older layout the door index and duration do not reach the bytes. Every record-ack command
// gives the same single command byte 0x44.
TEST(CommandFrames, OlderFormat) {
    std::tm when{};
    EXPECT_EQ(hex(buildDoorOpenFrame(3, 2550, 0)), kOlderPreamble + " 10 00 FF");
    for (std::uint8_t command : {0x44, 0x56, 0x58})
        EXPECT_EQ(hex(buildRecordAckFrame(command, 99, "xyz", 0)), kOlderPreamble + " 44") << int(command);
    EXPECT_EQ(buildTimeFrame(when, 0), "") << "no time frame in the older format";
}

// A sync ack is 37 bytes: preamble, FF FF, a two-byte sequence at offsets 26 and 27, the header at
// 28, a four-byte value written low byte first, and the checksum at 36.
TEST(CommandFrames, SequencedFramesCarryTheNextNumber) {
    std::string first = buildSyncAckFrame(0x01020304);
    ASSERT_EQ(first.size(), 37u);
    // The sequence is stored low byte first, so byte 27 is shifted into the high half.
    unsigned sequence = static_cast<unsigned char>(first[26]) | static_cast<unsigned char>(first[27]) << 8;
    EXPECT_NE(sequence, 0u);
    std::string expectedTail = " 4A 00 00 04 04 03 02 01";
    EXPECT_EQ(hex(first.substr(0, 26)), kPreamble + " FF FF");
    EXPECT_EQ(hex(first.substr(28, 8)), expectedTail.substr(1));
    // The checksum covers only the 8 bytes from the command byte on; the sequence bytes are left
    // out of it.
    EXPECT_EQ(static_cast<unsigned char>(first[36]), frameChecksum(first.substr(28, 8)));

    std::string second = buildSyncAckFrame(0);
    unsigned next = static_cast<unsigned char>(second[26]) | static_cast<unsigned char>(second[27]) << 8;
    // The next frame carries the next number. After 0xFFFF it carries 1, because 0 is never handed
    // out.
    EXPECT_EQ(next, sequence == 0xFFFF ? 1u : sequence + 1);
}

// The loop makes 0x10000 + 5 calls, so the counter must pass 0xFFFF from any starting value. Each
// step is checked to be +1, except that 1 follows 0xFFFF.
TEST(CommandFrames, SequenceWrapsPastZero) {
    std::set<unsigned> seen;
    bool sawWrap = false;
    unsigned previous = nextFrameSequence();
    for (int i = 0; i < 0x10000 + 5; ++i) {
        unsigned current = nextFrameSequence();
        ASSERT_NE(current, 0u);
        if (previous == 0xFFFF) {
            EXPECT_EQ(current, 1u);
            sawWrap = true;
        } else {
            EXPECT_EQ(current, previous + 1);
        }
        previous = current;
    }
    EXPECT_TRUE(sawWrap);
}

// 553 = 28 + 4 header bytes + 520 data bytes + 1 checksum. The length 0x0208 = 520 is 8 zero
// bytes, 500 text bytes and 12 zero bytes, so the checksum spans 524 bytes from offset 28.
TEST(CommandFrames, TextCommandIs553Bytes) {
    std::string frame = buildTextCommandFrame("setId=10001;setIp=192.168.0.101;setIpAlloc=0");
    ASSERT_EQ(frame.size(), 553u);
    EXPECT_EQ(hex(frame.substr(24, 2)), "FF FF");
    EXPECT_EQ(hex(frame.substr(28, 4)), "94 00 02 08");
    EXPECT_EQ(frame.substr(32, 8), std::string(8, '\0'));
    EXPECT_EQ(frame.substr(40, 10), "setId=1000");
    EXPECT_EQ(frame.substr(40 + 500, 12), std::string(12, '\0'));
    EXPECT_EQ(static_cast<unsigned char>(frame[552]), frameChecksum(frame.substr(28, 524)));

    // Text longer than 500 bytes is cut to its first 500; the frame size does not change.
    std::string longText(600, 'x');
    std::string cut = buildTextCommandFrame(longText);
    ASSERT_EQ(cut.size(), 553u);
    EXPECT_EQ(cut.substr(40, 500), std::string(500, 'x'));
}

// The tens digit goes in the high nibble and the units digit in the low nibble, so 59 becomes
// 0x59.
TEST(CommandFrames, PackedBcd) {
    EXPECT_EQ(toPackedBcd(0), 0x00);
    EXPECT_EQ(toPackedBcd(9), 0x09);
    EXPECT_EQ(toPackedBcd(10), 0x10);
    EXPECT_EQ(toPackedBcd(59), 0x59);
    EXPECT_EQ(toPackedBcd(99), 0x99);
}

}  // namespace

namespace {

// The first '|' field is written at offsets 24 and 25 high byte first (65535 gives FF FF, 258
// gives 01 02). The second field does not appear. Fields three to six become one byte each after
// 86 00 01 F8, where 0x1F8 = 504 = 4 + 500.
TEST(DisplayAndModeFrames, Layout) {
    std::string frame = buildDisplayTextFrame("65535|NOT-USED|3|2|0|3|" + std::string(600, 'x'));
    ASSERT_EQ(frame.size(), 537u);
    EXPECT_EQ(hex(frame.substr(24, 2)), "FF FF");
    EXPECT_EQ(hex(frame.substr(28, 8)), "86 00 01 F8 03 02 00 03");
    // Everything from the seventh field on, later '|' characters included, is text cut at 500
    // bytes.
    EXPECT_EQ(frame.substr(36, 500), std::string(500, 'x'));
    EXPECT_EQ(static_cast<unsigned char>(frame[536]), frameChecksum(frame.substr(28, 508)));

    std::string shortText = buildDisplayTextFrame("258|x|1|2|3|4|hi|there");
    ASSERT_EQ(shortText.size(), 537u);
    EXPECT_EQ(hex(shortText.substr(24, 2)), "01 02");
    EXPECT_EQ(shortText.substr(36, 8), std::string("hi|there"));
    // Short text is padded with zero bytes up to 500.
    EXPECT_EQ(shortText.substr(44, 492), std::string(492, '\0'));

    // An older-layout working-mode frame is the command byte 0x1A followed by the mode byte.
    EXPECT_EQ(hex(buildWorkingModeFrame(2)), kOlderPreamble + " 1A 02");
}

}  // namespace
