// The text record parse and the bytes the controllers store.

#include "service/rights/rights_record.h"

#include <gtest/gtest.h>
#include <set>

#include "tests/service/rights/rights_lines.h"

using namespace tolvane::rights;

namespace {

// Reads the four bytes at the offset as a little-endian word, and bytes.at throws if the record is
// too short. For 0x6E, 0xB2, 0x7B, 0x00 it gives 0x007BB26E, which is 123 * 65536 + 45678 =
// 8106606.
std::uint32_t at32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// Each int is cut to a char, so values 0 to 0xFF give exactly the byte written.
std::string bytesOf(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) bytes += static_cast<char>(v);
    return bytes;
}

// Dates pack (year - 2000) * 512 + month * 32 + day, and times pack (hour * 64 + minute) * 32 +
// seconds / 2, so 21 seconds is stored as 10 and 59 as 29. Multi-byte values are little-endian.
// The last four bytes read as the word 0xFC00006A: type 15 fills bits 28-31, place 3 fills bits
// 26-27, and the flag values set four bits of the low byte, whose bit 0 stays clear for a numeric
// card.
TEST(RightsRecord, EveryFieldLandsInItsBytes) {
    const std::string line = rightsLine({{"序号", "2"},
                                         {"卡号", "123,45678"},
                                         {"生效时间", "2024-03-05 08:30:21"},
                                         {"失效时间", "2127-12-31 23:59:59"},
                                         {"时段", "7"},
                                         {"读头", "200"},
                                         {"次数余额", "300"},
                                         {"位置", "机密区"},
                                         {"类型", "15"},
                                         {"反潜回", "1"},
                                         {"包裹", "1"},
                                         {"欠费", "0"},
                                         {"用户标志1", "1"},
                                         {"用户标志2", "0"},
                                         {"用户标志3", "1"}});
    auto record = encodeRightRecord(line, RightsSettings{});
    ASSERT_TRUE(record);
    // Bytes 2 and 3 stay zero in a lone record; buildRightsReply fills them with the batch count
    // and index (see ReplyBlock).
    const std::string expected = bytesOf({0xDD, 2, 0, 0,
                                          0, 0, 0, 0,              // high
                                          0x6E, 0xB2, 0x7B, 0x00,  // low 8106606
                                          0x65, 0x30,              // 24*512 + 3*32 + 5
                                          0xCA, 0x43,              // (8*64 + 30)*32 + 10
                                          0x9F, 0xFF,              // 127*512 + 12*32 + 31
                                          0x7D, 0xBF,              // (23*64 + 59)*32 + 29
                                          7, 200,
                                          0x2C, 0x01,               // 300
                                          0x6A, 0x00, 0x00, 0xFC});  // flags, place 3, type 15
    EXPECT_EQ(*record, expected);
}

// Byte 1 carries the serial as an operation code. Serials out of range and ones that are not
// numbers fall back to 1 rather than getting the record refused.
TEST(RightsRecord, OperationCodeOutsideOneToFourIsSentAsOne) {
    const struct {
        const char* serial;
        int code;
    } cases[] = {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"7", 1}, {"0", 1}, {"-2", 1}, {"x", 1}};
    for (const auto& c : cases) {
        auto record = encodeRightRecord(rightsLineWith({{"序号", c.serial}}), RightsSettings{});
        ASSERT_TRUE(record) << c.serial;
        EXPECT_EQ(record->at(1), c.code) << c.serial;
    }
}

TEST(RightsRecord, PlaceNamesBecomeCodes) {
    const struct {
        const char* place;
        std::uint32_t code;
    } cases[] = {{"外部", 1}, {"内部", 2}, {"机密区", 3}, {"未知", 0}, {"外部 ", 0}};
    for (const auto& c : cases) {
        auto record = encodeRightRecord(rightsLineWith({{"位置", c.place}}), RightsSettings{});
        ASSERT_TRUE(record) << c.place;
        // The place code is bits 26-27 of the word at byte 24. Names must match exactly, so a
        // trailing blank gives 0, just as an unknown name does.
        EXPECT_EQ(at32(*record, 24) >> 26 & 3, c.code) << c.place;
    }
}

// "123,45678" gives 123 << 16 | 45678. Other comma forms, such as "12,345", give an all-ones low
// half rather than a refusal. An 18-character identity number puts characters 1-8 in the high half
// and 9-17 in the low half, so its last character, digit or X, is dropped. Twenty digits split ten
// and ten. Shorter digit strings, leading zeros included, go whole into the low half.
TEST(RightsRecord, CardValues) {
    RightsSettings plain, threeBytes;
    // With force3ByteCard a plain decimal keeps only its low 24 bits, so 16777217 (2^24 + 1)
    // becomes 1, while the comma form is unchanged.
    threeBytes.force3ByteCard = true;
    const struct {
        const char* value;
        const RightsSettings& settings;
        std::uint32_t high, low;
    } cases[] = {
        {"123,45678", plain, 0, 8106606},
        {"12,345", plain, 0, 4294967295u},
        {"1234,5", plain, 0, 4294967295u},
        {"11010519491231002X", plain, 11010519, 491231002},
        {"110105194912310027", plain, 11010519, 491231002},
        {"12345678901234567890", plain, 1234567890, 1234567890},
        {"42949672954294967295", plain, 4294967295u, 4294967295u},
        {"4294967295", plain, 0, 4294967295u},
        {"0001001", plain, 0, 1001},
        {"16777217", plain, 0, 16777217},
        {"16777217", threeBytes, 0, 1},
        {"123,45678", threeBytes, 0, 8106606},
    };
    for (const auto& c : cases) {
        auto halves = cardHalves(c.value, c.settings);
        ASSERT_TRUE(halves) << c.value;
        EXPECT_EQ(halves->high, c.high) << c.value;
        EXPECT_EQ(halves->low, c.low) << c.value;
        EXPECT_FALSE(halves->text) << c.value;
    }
}

// A card that fits none of the number forms is a text card. Its first eight bytes go into bytes
// 4-11, zero-padded when shorter, and bit 0 of the word at byte 24 is set. Each expected value is
// the first eight bytes of its literal.
TEST(RightsRecord, TextCardsAreStoredAsTheirBytes) {
    const struct {
        std::string value;
        std::string stored;  // bytes 4-11
    } cases[] = {
        {"ABCDEFGHIJ", "ABCDEFGH"},
        {"ABCDEFGH", "ABCDEFGH"},
        {"A1", std::string("A1\0\0\0\0\0\0", 8)},
        {"AB12345", std::string("AB12345\0", 8)},
        {"卡号一", std::string("卡号一\0\0", 8)},
    };
    for (const auto& c : cases) {
        auto record = encodeRightRecord(rightsLineWith({{"卡号", c.value}}), RightsSettings{});
        ASSERT_TRUE(record) << c.value;
        EXPECT_EQ(record->substr(4, 8), c.stored) << c.value;
        EXPECT_EQ(at32(*record, 24) & 1, 1u) << c.value;
    }
    // A numeric card must leave the text bit clear.
    auto number = encodeRightRecord(rightsLineWith({{"卡号", "1001"}}), RightsSettings{});
    ASSERT_TRUE(number);
    EXPECT_EQ(at32(*number, 24) & 1, 0u);
}

// Fixed vectors: the controllers undo exactly this.
TEST(RightsRecord, Scrambling) {
    // Code 0 returns the half unchanged, as the third vector shows; a nonzero code changes even
    // the input 0.
    EXPECT_EQ(scrambleCardHalf(0x12345678, 1), 0x85D20B65u);
    EXPECT_EQ(scrambleCardHalf(0, 0x5A5A5A5A), 0xB4B4B4B4u);
    EXPECT_EQ(scrambleCardHalf(0x12345678, 0), 0x12345678u);

    // Both halves are scrambled, text cards included; code 0 leaves them.
    RightsSettings coded;
    coded.code = 1;
    auto identity = cardHalves("11010519491231002X", coded);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->high, scrambleCardHalf(11010519, 1));
    EXPECT_EQ(identity->low, scrambleCardHalf(491231002, 1));
    auto text = cardHalves("ABCDEFGH", coded);
    ASSERT_TRUE(text);
    // The high half of a text card is its first four bytes read little-endian, so 'A' 'B' 'C' 'D'
    // give 0x44434241, and it is scrambled like a number.
    EXPECT_EQ(text->high, scrambleCardHalf(0x44434241, 1));
    EXPECT_TRUE(text->text);

    // No two cards may look alike to a controller.
    for (std::uint32_t code : {1u, 31u, 32u, 0x5A5A5A5Au, 0xFFFFFFFFu}) {
        // For each code, 65536 values spread over the low bits and 65536 over the high bits are
        // scrambled. The two samples share only 0xFFFF (v = 0xFFFF in the first, v = 0 in the
        // second), so 0x1FFFF distinct inputs must give 0x1FFFF distinct outputs.
        std::set<std::uint32_t> seen;
        for (std::uint32_t v = 0; v < 0x10000; ++v) {
            seen.insert(scrambleCardHalf(v, code));
            seen.insert(scrambleCardHalf(v << 16 | 0xFFFF, code));
        }
        EXPECT_EQ(seen.size(), 0x20000u - 1) << code;  // 0xFFFF is in both halves of the sample
    }
}

// Each case breaks one field of the default record, or its frame, and the whole record must then
// be refused. Years run from 2000 to 2127 because the year offset has seven bits. The remaining
// count must fit 16 bits, the type 4 bits, and the time zone and reader a byte each, while each
// flag must be 0 or 1.
TEST(RightsRecord, RefusedLines) {
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"negative remaining", rightsLineWith({{"次数余额", "-1"}})},
        {"remaining above 16 bits", rightsLineWith({{"次数余额", "65536"}})},
        {"year 1999", rightsLineWith({{"生效时间", "1999-12-31 23:59:59"}})},
        {"year 2200", rightsLineWith({{"失效时间", "2200-01-01 00:00:00"}})},
        {"year 2128", rightsLineWith({{"失效时间", "2128-01-01 00:00:00"}})},
        {"month 13", rightsLineWith({{"生效时间", "2024-13-01 00:00:00"}})},
        {"day 32", rightsLineWith({{"生效时间", "2024-01-32 00:00:00"}})},
        {"29 February 2023", rightsLineWith({{"生效时间", "2023-02-29 00:00:00"}})},
        {"hour 24", rightsLineWith({{"失效时间", "2030-12-31 24:00:00"}})},
        {"minute 60", rightsLineWith({{"失效时间", "2030-12-31 23:60:00"}})},
        {"second 60", rightsLineWith({{"失效时间", "2030-12-31 23:59:60"}})},
        {"date without time", rightsLineWith({{"生效时间", "2024-01-01"}})},
        {"20 digits, high half too big", rightsLineWith({{"卡号", "42949672960000000001"}})},
        {"20 digits, low half too big", rightsLineWith({{"卡号", "00000000014294967296"}})},
        {"decimal card above 32 bits", rightsLineWith({{"卡号", "4294967296"}})},
        {"card number above 16 bits", rightsLineWith({{"卡号", "123,65536"}})},
        {"negative card", rightsLineWith({{"卡号", "-5"}})},
        {"empty card", rightsLineWith({{"卡号", ""}})},
        {"time zone 256", rightsLineWith({{"时段", "256"}})},
        {"reader 256", rightsLineWith({{"读头", "256"}})},
        {"type 16", rightsLineWith({{"类型", "16"}})},
        {"flag 2", rightsLineWith({{"包裹", "2"}})},
        {"flag -1", rightsLineWith({{"用户标志3", "-1"}})},
        {"flag not a number", rightsLineWith({{"反潜回", "是"}})},
        {"empty field", rightsLineWith({{"读头", ""}})},
        {"no closing bracket", rightsLineWith({}).substr(0, rightsLineWith({}).size() - 2)},
        {"no opening bracket", rightsLineWith({}).substr(2)},
        {"text after the record", rightsLineWith({}) + "x"},
        {"field missing", rightsLine({{"序号", "1"}, {"卡号", "1001"}})},
        {"fields swapped", [] {
             // Swaps 时段 and 读头. Their values, 255 and 0, are accepted in those fields (see
             // AcceptedEdges), so the refusal comes from the field order alone.
             RightsFields f = defaultRightsFields();
             std::swap(f[4], f[5]);
             return rightsLine(f);
         }()},
        {"card key with ';'", rightsLineWith({}).replace(rightsLineWith({}).find("卡号"), 4, "卡;号")},
        {"empty line", ""},
    };
    // Each case uses default settings; the case name and the line go into the failure message.
    for (const auto& c : cases) EXPECT_FALSE(encodeRightRecord(c.line, RightsSettings{})) << c.what << ": " << c.line;
}

// Blanks, tabs and a trailing CR LF around the line are trimmed. The card's key may be any text,
// unlike the field order tested above.
TEST(RightsRecord, AcceptedEdges) {
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"first and last encodable times", rightsLineWith({{"生效时间", "2000-01-01 00:00:00"},
                                                           {"失效时间", "2127-12-31 23:59:59"}})},
        {"29 February 2024", rightsLineWith({{"生效时间", "2024-02-29 12:00:00"}})},
        {"limits", rightsLineWith({{"时段", "255"}, {"读头", "0"}, {"次数余额", "0"}, {"类型", "15"}})},
        {"blanks around the line", " \t" + rightsLineWith({}) + "\r\n"},
        {"any key for the card", rightsLineWith({}).replace(rightsLineWith({}).find("卡号"), 4, "工号")},
    };
    for (const auto& c : cases) EXPECT_TRUE(encodeRightRecord(c.line, RightsSettings{})) << c.what;
}

TEST(RightsRecord, ReplyBlock) {
    RightsSettings settings;
    std::vector<std::string> records;
    // The default serial is 1, so byte 1 of each record is 1; the cards 1-3 let the low halves
    // identify the records.
    for (const char* card : {"1", "2", "3"}) records.push_back(*encodeRightRecord(rightsLineWith({{"卡号", card}}), settings));
    const std::string reply = buildRightsReply(records);
    // A reply is a 20-byte header plus 28 bytes per record. The header is 16 zero bytes, then 0xDD
    // 0xDD, the record size 28 and the record count.
    ASSERT_EQ(reply.size(), 20u + 3 * 28);
    EXPECT_EQ(reply.substr(0, 20), std::string(16, '\0') + bytesOf({0xDD, 0xDD, 28, 3}));
    for (int i = 0; i < 3; ++i) {
        const std::string record = reply.substr(20 + 28 * i, 28);
        // The builder writes the batch count into byte 2 and the zero-based index into byte 3 of
        // each record, keeping byte 0 and the operation code as encoded.
        EXPECT_EQ(record.substr(0, 4), bytesOf({0xDD, 1, 3, i}));
        EXPECT_EQ(at32(record, 8), static_cast<std::uint32_t>(i + 1));
    }
    // An empty list still gives a full header, with count 0.
    EXPECT_EQ(buildRightsReply({}), std::string(16, '\0') + bytesOf({0xDD, 0xDD, 28, 0}));
}

}  // namespace
