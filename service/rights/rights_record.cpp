/*
 * Turns one rights job line of the form 【name=value;...】 into a fixed-size binary right record,
 * and gathers encoded records into the reply block for a controller. encodeRightRecord splits the
 * line into its fifteen fields in a fixed order, converts the card through plainCardHalves and
 * scrambleCardHalf, and packs both times with packedTime. It then checks the numeric fields and
 * folds the flags into one 32-bit word. Each failure gives nullopt and, when `why` is given, a
 * refusal text. buildRightsReply fills in the count and index bytes each record left empty and
 * puts the records behind a header.
 */
#include "service/rights/rights_record.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "utility/text/text_split.h"

namespace tolvane::rights {

namespace {

// This is the largest value a card half may take. It is also the low half given to a card with a
// comma anywhere but after its third character.
constexpr std::uint32_t kMaxCardHalf = 0xFFFFFFFFu;

// Only line blanks surround a record line; other control bytes make it invalid.
std::string_view trimBlanks(std::string_view text) { return trimmedView(text, kLineBlanks); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!isDigit(c)) return false;
    return true;
}

// Decimal digits only; nullopt past 18 digits rather than wrapping.
std::optional<long long> digitsValue(std::string_view digits) {
    if (!allDigits(digits) || digits.size() > 18) return std::nullopt;
    long long value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// An integer field: optional blanks and sign around decimal digits.
std::optional<long long> integerField(std::string_view text) {
    text = trimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    auto value = digitsValue(text);
    if (!value) return std::nullopt;
    return negative ? -*value : *value;
}

std::optional<long long> fieldInRange(std::string_view text, long long low, long long high) {
    auto value = integerField(text);
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must already be 1 to 12, which packedTime checks before calling.
int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

struct PackedTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// "%d-%d-%d %d:%d:%d"; the year must fit 7 bits above 2000.
std::optional<PackedTime> packedTime(std::string_view text) {
    int parts[6];
    const char separators[] = {'-', '-', ' ', ':', ':', '\0'};
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        std::size_t end = at;
        if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
        while (end < text.size() && isDigit(text[end])) ++end;
        auto value = integerField(text.substr(at, end - at));
        // The ±99999 bound keeps the cast to int harmless; the real ranges are checked once all
        // six numbers are read.
        if (!value || *value < -99999 || *value > 99999) return std::nullopt;
        parts[i] = static_cast<int>(*value);
        at = end;
        if (separators[i] == ' ') {
            // a blank in the pattern matches any run of blanks, even none
            continue;
        }
        if (separators[i] != '\0') {
            if (at >= text.size() || text[at] != separators[i]) return std::nullopt;
            ++at;
        }
    }
    // Only blanks may follow the seconds, so "2024-03-05 14:30:59x" is refused.
    if (!trimBlanks(text.substr(at)).empty()) return std::nullopt;
    const int year = parts[0], month = parts[1], day = parts[2];
    const int hour = parts[3], minute = parts[4], second = parts[5];
    // The year is stored as year - 2000 in the top 7 bits of the date, hence 2000 to 2127. The day
    // is checked against its month: 2023-02-29 fails and 2024-02-29 passes.
    if (year < 2000 || year > 2127 || month < 1 || month > 12) return std::nullopt;
    if (day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    PackedTime packed;
    packed.date = static_cast<std::uint16_t>((year - 2000) * 512 + month * 32 + day);
    packed.time = static_cast<std::uint16_t>((hour * 64 + minute) * 32 + second / 2);
    return packed;
}

std::uint32_t littleEndian32(const unsigned char* bytes) {
    // bytes[3] is widened first, because shifting a promoted int left by 24 would overflow once
    // the byte's top bit is set.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// put16 and put32 write little-endian into a string already sized to hold them; they never grow
// it.
void put16(std::string& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::size_t at, std::uint32_t value) {
    put16(out, at, value & 0xFFFF);
    put16(out, at + 2, value >> 16);
}

// Any ASCII letter, or any byte above 127 such as part of a multibyte character, makes the value a
// text card.
bool isTextCard(std::string_view value) {
    for (unsigned char c : value)
        if (c > 127 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return false;
}

// The forms are tried in this order, so an 18-character identity number ending in X is not taken
// as text. Such a number gives high = its first 8 digits and low = the next 9, dropping the check
// character. Twenty digits split 10 and 10, text keeps its first 8 bytes, "fff,nnnnn" gives low =
// fff*65536+nnnnn, any other comma gives low = kMaxCardHalf, and anything else must be a plain
// number.
std::optional<CardHalves> plainCardHalves(std::string_view value, bool force3ByteCard) {
    const bool identityNumber = value.size() == 18 && allDigits(value.substr(0, 17)) &&
                                (isDigit(value[17]) || value[17] == 'X' || value[17] == 'x');
    if (identityNumber) return CardHalves{static_cast<std::uint32_t>(*digitsValue(value.substr(0, 8))),
                                          static_cast<std::uint32_t>(*digitsValue(value.substr(8, 9))), false};
    if (value.size() == 20 && allDigits(value)) {
        const long long high = *digitsValue(value.substr(0, 10)), low = *digitsValue(value.substr(10));
        if (high > kMaxCardHalf || low > kMaxCardHalf) return std::nullopt;
        return CardHalves{static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(low), false};
    }
    if (isTextCard(value)) {
        std::array<unsigned char, 8> bytes{};  // shorter text keeps its terminating zero
        std::memcpy(bytes.data(), value.data(), std::min<std::size_t>(value.size(), bytes.size()));
        return CardHalves{littleEndian32(bytes.data()), littleEndian32(bytes.data() + 4), true};
    }
    const std::size_t comma = value.find(',');
    // For example, "012,345" gives low = 12*65536+345 = 786777, and the largest, 999*65536+65535,
    // still fits 32 bits.
    if (comma == 3) {
        auto facility = fieldInRange(value.substr(0, 3), 0, 999);
        auto number = fieldInRange(value.substr(4), 0, 0xFFFF);
        if (!facility || !number) return std::nullopt;
        return CardHalves{0, static_cast<std::uint32_t>(*facility * 65536 + *number), false};
    }
    if (comma != std::string_view::npos) return CardHalves{0, kMaxCardHalf, false};
    auto number = fieldInRange(value, 0, kMaxCardHalf);
    if (!number) return std::nullopt;
    std::uint32_t low = static_cast<std::uint32_t>(*number);
    // force3ByteCard keeps only the low 24 bits: 16777217 becomes 1.
    if (force3ByteCard) low &= 0xFFFFFF;
    return CardHalves{0, low, false};
}

// Matches "<name>=<value>;" at `at`: the name must be `name`, or any name
// without "=" and ";" when `name` is empty. The value is not empty.
bool takeField(std::string_view line, std::size_t& at, std::string_view name, std::string_view& value) {
    if (name.empty()) {
        const std::size_t equals = line.find('=', at);
        if (equals == std::string_view::npos || equals == at) return false;
        if (line.substr(at, equals - at).find(';') != std::string_view::npos) return false;
        at = equals + 1;
    } else {
        // A line cut short fails the first comparison, so the second substr never starts past the
        // end.
        if (line.substr(at, name.size()) != name || line.substr(at + name.size(), 1) != "=") return false;
        at += name.size() + 1;
    }
    const std::size_t semicolon = line.find(';', at);
    // A missing semicolon or an empty value such as "name=;" refuses the field.
    if (semicolon == std::string_view::npos || semicolon == at) return false;
    value = line.substr(at, semicolon - at);
    at = semicolon + 1;
    return true;
}

// These are the fifteen names in the order a line must give them, matching the Field enum. The
// empty second name lets the card field carry any name.
const char* const kFieldNames[] = {"序号",   "",       "生效时间", "失效时间",  "时段",      "读头",
                                   "次数余额", "位置",   "类型",     "反潜回",    "包裹",      "欠费",
                                   "用户标志1", "用户标志2", "用户标志3"};
constexpr int kFieldCount = sizeof kFieldNames / sizeof kFieldNames[0];

enum Field { kSerial, kCard, kStart, kEnd, kZone, kReader, kRemaining, kPlace, kType,
             kAntiPassback, kParcel, kArrears, kUserFlag1, kUserFlag2, kUserFlag3 };

std::optional<std::string> refuse(std::string* why, const char* reason) {
    if (why) *why = reason;
    return std::nullopt;
}

}  // namespace

const std::uint8_t kCardNibbleTable[16] = {0x7, 0xC, 0x2, 0xE, 0x9, 0x0, 0x5, 0xB,
                                           0x3, 0xF, 0x8, 0x1, 0xD, 0x4, 0xA, 0x6};

// With a nonzero code, each nibble is replaced through kCardNibbleTable, the word is XORed with
// the code and rotated left by code % 32. A rotation of 0 is handled apart because shifting a
// 32-bit value by 32 is undefined; code 0 leaves the value unchanged.
std::uint32_t scrambleCardHalf(std::uint32_t value, std::uint32_t code) {
    if (code == 0) return value;
    std::uint32_t mixed = 0;
    for (int shift = 0; shift < 32; shift += 4) mixed |= std::uint32_t{kCardNibbleTable[(value >> shift) & 0xF]} << shift;
    mixed ^= code;
    const unsigned turn = code % 32;
    return turn == 0 ? mixed : (mixed << turn) | (mixed >> (32 - turn));
}

// Both halves are scrambled with the same code, including a high half of 0; an empty value is
// refused before any parsing.
std::optional<CardHalves> cardHalves(std::string_view value, const RightsSettings& settings) {
    if (value.empty()) return std::nullopt;
    auto halves = plainCardHalves(value, settings.force3ByteCard);
    if (halves) {
        halves->high = scrambleCardHalf(halves->high, settings.code);
        halves->low = scrambleCardHalf(halves->low, settings.code);
    }
    return halves;
}

std::optional<std::string> encodeRightRecord(std::string_view line, const RightsSettings& settings,
                                             std::string* why) {
    // The line is trimmed first, so blanks around the brackets are allowed.
    line = trimBlanks(line);
    const std::string_view open = "【", close = "】";
    // The brackets are multibyte text, so offsets come from the views' byte sizes.
    if (line.substr(0, open.size()) != open) return refuse(why, "格式错误");
    std::size_t at = open.size();
    std::string_view fields[kFieldCount];
    for (int i = 0; i < kFieldCount; ++i)
        if (!takeField(line, at, kFieldNames[i], fields[i])) return refuse(why, "格式错误");
    // Anything after the fifteenth field other than the closing bracket refuses the line.
    if (line.substr(at) != close) return refuse(why, "格式错误");

    // The order of the checks decides which refusal text a line with several faults gets: format,
    // then card, time, ranges and flags.
    auto card = cardHalves(fields[kCard], settings);
    if (!card) return refuse(why, "卡号错误");
    auto start = packedTime(fields[kStart]);
    auto end = packedTime(fields[kEnd]);
    if (!start || !end) return refuse(why, "时间错误");
    auto zone = fieldInRange(fields[kZone], 0, 255);
    auto reader = fieldInRange(fields[kReader], 0, 255);
    auto remaining = fieldInRange(fields[kRemaining], 0, 0xFFFF);
    auto type = fieldInRange(fields[kType], 0, 15);
    if (!zone || !reader || !remaining || !type) return refuse(why, "数值超出范围");

    // Flag word layout: bit 0 marks a text card, bits 1 to 6 hold the six 0/1 fields, bits 26 and
    // 27 hold the place code, and bits 28 to 31 hold the type, which is 0 to 15.
    std::uint32_t flags = card->text ? 1u : 0u;
    const std::pair<Field, int> flagBits[] = {{kParcel, 1},    {kArrears, 2},   {kUserFlag1, 3},
                                              {kUserFlag2, 4}, {kUserFlag3, 5}, {kAntiPassback, 6}};
    for (const auto& [field, bit] : flagBits) {
        auto flag = fieldInRange(fields[field], 0, 1);
        if (!flag) return refuse(why, "标志不是0或1");
        flags |= static_cast<std::uint32_t>(*flag) << bit;
    }
    const std::string_view place = fields[kPlace];
    // An unknown place gives code 0 and is not refused.
    const std::uint32_t placeCode = place == "外部" ? 1 : place == "内部" ? 2 : place == "机密区" ? 3 : 0;
    flags |= placeCode << 26 | static_cast<std::uint32_t>(*type) << 28;

    // A serial outside 1 to 4, or one that is not a number, becomes operation 1 without refusal.
    auto serial = integerField(fields[kSerial]);
    const int operation = serial && *serial >= 1 && *serial <= 4 ? static_cast<int>(*serial) : 1;

    // Record layout, little-endian: byte 0 mark, byte 1 operation, bytes 2 and 3 left zero for
    // buildRightsReply, 4 to 11 card halves, 12 to 19 start and end date and time, 20 zone, 21
    // reader, 22 and 23 remaining, 24 to 27 flags.
    std::string record(kRightRecordSize, '\0');
    record[0] = static_cast<char>(kRightMark);
    record[1] = static_cast<char>(operation);
    put32(record, 4, card->high);
    put32(record, 8, card->low);
    put16(record, 12, start->date);
    put16(record, 14, start->time);
    put16(record, 16, end->date);
    put16(record, 18, end->time);
    record[20] = static_cast<char>(*zone);
    record[21] = static_cast<char>(*reader);
    put16(record, 22, static_cast<std::uint32_t>(*remaining));
    put32(record, 24, flags);
    return record;
}

// The header stays zero except bytes 16 to 19. Each record is copied before its count and index
// bytes are set, so the same encoded records can go into different replies.
std::string buildRightsReply(const std::vector<std::string>& records) {
    std::string reply(kRightsReplyHeaderSize, '\0');
    reply[16] = static_cast<char>(kRightMark);
    reply[17] = static_cast<char>(kRightMark);
    reply[18] = static_cast<char>(kRightRecordSize);
    reply[19] = static_cast<char>(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string record = records[i];
        record[2] = static_cast<char>(records.size());
        record[3] = static_cast<char>(i);
        reply += record;
    }
    return reply;
}

}  // namespace tolvane::rights
