#pragma once
// A rights text record and the 28-byte form the controllers store.
//
// Text form, one record a line (spaces, tabs, CR and LF around it ignored):
//   【序号=1;卡号=123456;生效时间=2024-01-01 00:00:00;失效时间=2030-12-31 23:59:59;
//    时段=0;读头=255;次数余额=65535;位置=外部;类型=0;反潜回=0;包裹=0;欠费=0;
//    用户标志1=0;用户标志2=0;用户标志3=0;】
// The second key may be any name; its value is the card. Every field must be
// there, in this order, with a value; anything short of that is refused.
//
// Machine form, multi-byte fields little-endian:
//   0 0xDD, 1 operation (1-4, anything else 1), 2 records in the reply,
//   3 index in the reply, 4-7 card high, 8-11 card low, 12-13 start date,
//   14-15 start time, 16-17 end date, 18-19 end time, 20 time zone,
//   21 reader, 22-23 remaining uses, 24-27 flags.
// Dates are (year-2000)*512 + month*32 + day, times (hour*64 + minute)*32 +
// second/2. Flags: bit 0 text card, 1 包裹, 2 欠费, 3-5 用户标志1-3,
// 6 反潜回, 26-27 位置 (外部 1, 内部 2, 机密区 3, else 0), 28-31 类型.
//
// Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/rights/rights_settings.h"

namespace tolvane::rights {

constexpr std::uint8_t kRightMark = 0xDD;
constexpr std::size_t kRightRecordSize = 28;
constexpr std::size_t kRightsReplyHeaderSize = 20;

// A card number as the controller keeps it.
struct CardHalves {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    bool text = false;  // stored as its first bytes, not as a number
};

// How a card value becomes high and low:
//  - 18 characters, 17 digits and a digit or X (x accepted): an identity
//    number; high = first 8 digits, low = next 9, the check character dropped;
//  - 20 digits: high = first 10, low = last 10, each at most 4294967295;
//  - with a letter or a byte above 127: a text card; its first 8 bytes (or
//    the text, its terminating zero and zero padding) are high and low as
//    they lie in memory, so they reach the controller unchanged;
//  - otherwise high = 0 and low is "facility,number" (comma as the fourth
//    character; facility*65536 + number, number at most 65535), 4294967295
//    for a comma anywhere else, or the decimal value (at most 4294967295),
//    cut to 24 bits with force3ByteCard.
// A non-zero settings code then scrambles both halves (scrambleCardHalf).
// nullopt for an empty value or one out of range.
std::optional<CardHalves> cardHalves(std::string_view value, const RightsSettings& settings);

// Card-number scrambling the controllers of one installation share with the
// host: every 4-bit digit d becomes kCardNibbleTable[d], the result is XORed
// with the code and rotated left by code % 32 bits. A controller undoes it in
// reverse order. Code 0 leaves the number as it is: no scrambling at all.
extern const std::uint8_t kCardNibbleTable[16];
std::uint32_t scrambleCardHalf(std::uint32_t value, std::uint32_t code);

// The machine form of one text record, with bytes 2 and 3 zero; nullopt
// when the line is no valid record. `why` receives the reason.
std::optional<std::string> encodeRightRecord(std::string_view line, const RightsSettings& settings,
                                             std::string* why = nullptr);

// The reply to a rights request: 20 header bytes (16 zero, 0xDD, 0xDD, the
// record size, the count) and the records with their count and index filled
// in. At most 255 records.
std::string buildRightsReply(const std::vector<std::string>& records);

}  // namespace tolvane::rights
