/*
 * Turns request bytes into card keys and parsed records and decides a check from a card's position
 * and remaining count. It also builds the search answer data, the configuration block as kept and
 * the time bytes. Nothing here holds state: AntibackService calls these functions and applies
 * their decisions through AntibackFiles.
 */
#include "service/antipassback/antiback_rules.h"

#include <cstdio>

#include "service/protocol/command_frames.h"
#include "utility/tables/code_tables.h"

namespace tolvane::antipassback {

using protocol::toPackedBcd;

namespace {

// Reads four bytes at offset, least significant first, with no bounds check, so callers check the
// datagram size first. Example: bytes 01 02 00 00 give 513.
std::uint32_t littleEndian32(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

std::string longKey(std::uint32_t high, std::uint32_t low) {
    char text[32];
    // Any two 32-bit halves give exactly 20 digits, which makes this the fallback key form.
    std::snprintf(text, sizeof text, "%010u%010u", high, low);
    return text;
}

}  // namespace

std::string antibackCardKey(std::uint32_t high, std::uint32_t low, bool force3ByteCard) {
    char text[32];
    if (high == 0) {
        // Example: low 0x0012D687 gives "018,54919" with force3ByteCard, and "0001234567" without
        // it.
        if (force3ByteCard)
            std::snprintf(text, sizeof text, "%03d,%05d", static_cast<int>((low >> 16) & 0xFF),
                          static_cast<int>(low & 0xFFFF));
        else
            std::snprintf(text, sizeof text, "%010u", low);
        return text;
    }
    // An identity number's second half holds a birth date, so it is never 0;
    // a text card of 1-3 bytes fits in the first half and leaves it 0.
    if (low == 0) return longKey(high, low);
    // The result has exactly 17 characters only when high is below 10^8 and low is below 10^9; a
    // wider half makes it longer and the 20-digit form is used. Example: high 12345678 and low
    // 900000001 give "12345678900000001" plus the check character.
    int length = std::snprintf(text, sizeof text, "%08u%09u", high, low);
    if (length != 17) return longKey(high, low);
    return std::string(text) + identityCheckCharacter(text);
}

// The size must match exactly. A 49-byte frame with another command falls through to the caller's
// command switch.
std::optional<PassageRequest> parsePassageRequest(std::string_view datagram) {
    if (datagram.size() != antiback::kCheckRequestSize ||
        static_cast<unsigned char>(datagram[antiback::kCommandOffset]) != antiback::kCheck)
        return std::nullopt;
    PassageRequest request;
    request.high = littleEndian32(datagram, 36);
    request.low = littleEndian32(datagram, 40);
    // The direction byte is passed on as read, without a range check.
    request.direction = static_cast<unsigned char>(datagram[45]);
    return request;
}

std::optional<RightRecord> parseRightRecord(std::string_view datagram) {
    if (datagram.size() < antiback::kRightRequestSize) return std::nullopt;
    RightRecord record;
    record.high = littleEndian32(datagram, 32);
    record.low = littleEndian32(datagram, 36);
    // The count is the two bytes at 50 and 51, low byte first; bytes past 56 are ignored.
    record.remaining = static_cast<std::uint16_t>(static_cast<unsigned char>(datagram[50]) |
                                                  static_cast<unsigned char>(datagram[51]) << 8);
    record.flags = littleEndian32(datagram, 52);
    return record;
}

PassageDecision decidePassage(int position, int remaining, int direction, bool reduceIn, bool reduceOut) {
    using antiback::kAllowed;
    using antiback::kEntry;
    using antiback::kExit;
    using antiback::kFree;
    using antiback::kMustEnter;
    using antiback::kMustLeave;
    using antiback::kNoAntiPassback;
    using antiback::kNoPassagesLeft;
    using antiback::kTwoCounters;
    using antiback::kUnlimited;
    // result starts as refused, so a position that does not allow the direction returns at once
    // with no writes and with remainingAfter equal to the count read.
    PassageDecision decision;
    decision.remainingAfter = remaining;
    // Free and no-anti-passback allow either direction, 1 allows only entry and 2 only exit;
    // deleted (-1) and any other value refuse.
    const bool allowed = position == kFree || position == kNoAntiPassback ||
                         (position == kMustEnter && direction == kEntry) ||
                         (position == kMustLeave && direction == kExit);
    if (!allowed) return decision;
    decision.result = kAllowed;
    // No-anti-passback keeps its position; any other allowed passage flips it, so an entry demands
    // an exit next.
    if (position != kNoAntiPassback) decision.newPosition = direction == kEntry ? kMustLeave : kMustEnter;

    const bool usesUp = (direction == kEntry && reduceIn) || (direction == kExit && reduceOut);
    // A count is used up only when the settings ask for that direction, and the unlimited value is
    // never touched.
    if (remaining != kUnlimited && usesUp) {
        // Single counter: 0 or below refuses, and otherwise 5 becomes 4, for example.
        if (remaining < kTwoCounters) {
            if (remaining <= 0)
                decision.result = kNoPassagesLeft;
            else
                decision.newRemaining = remaining - 1;
        } else {
            // Example: 60305 holds 3 entries and 5 exits, so an entry writes 60205 and an exit
            // writes 60304. One counter at 0 refuses that direction even while the other still has
            // passages.
            int entries = (remaining - kTwoCounters) / 100;
            int exits = (remaining - kTwoCounters) % 100;
            int& counter = direction == kEntry ? entries : exits;
            if (counter == 0) {
                decision.result = kNoPassagesLeft;
            } else {
                --counter;
                decision.newRemaining = kTwoCounters + entries * 100 + exits;
            }
        }
    }
    // Refusing for lack of passages also drops the position flip worked out above, so nothing is
    // written.
    if (decision.result != kAllowed) {
        decision.newPosition.reset();
        decision.newRemaining.reset();
    }
    if (decision.newRemaining) decision.remainingAfter = *decision.newRemaining;
    return decision;
}

std::string builtInConfigBlock() {
    std::string block(antiback::kConfigBlockSize, '\0');
    // The name's bytes sit at the start, and the rest of the 192 bytes stays zero.
    const std::string name = "区域服务器";
    block.replace(0, name.size(), name);
    return block;
}

std::string searchAnswerData(std::string_view block, const std::optional<std::array<std::uint8_t, 4>>& address) {
    std::string data(block);
    // A shorter block is padded with zeros and a longer one cut to 616 bytes.
    data.resize(antiback::kSearchDataSize, '\0');
    if (address) {
        // Without an address the data is the block as given. These are the same offsets that
        // blockToKeep fills from offset 22.
        for (std::size_t offset : {22u, 30u, 34u, 158u})
            for (std::size_t i = 0; i < 4; ++i) data[offset + i] = static_cast<char>((*address)[i]);
        data[26] = data[27] = data[28] = '\xFF';
        data[29] = '\0';
        data[100] = static_cast<char>((static_cast<unsigned char>(data[100]) & ~0x20) | 0x10);
        data[190] = '\xEE';
    }
    return data;
}

std::string blockToKeep(std::string_view block) {
    std::string kept(block.substr(0, antiback::kConfigBlockSize));
    // The source is bytes 22-25 of kept itself, which the loop never overwrites because it writes
    // at 30, 34 and 158. The block must be 192 bytes, since a shorter one would make the replace
    // at 158 throw; saveConfig checks the size first.
    for (std::size_t offset : {30u, 34u, 158u}) kept.replace(offset, 4, kept, 22, 4);
    kept.replace(26, 4, 4, '\xFF');
    return kept;
}

std::string timeBytes(const std::tm& t) {
    std::string bytes;
    // tm_year counts from 1900 and tm_mon from 0, so a tm_year of 125 gives 25 and a tm_mon of 0
    // gives 1. Each value is below 100 and fits one packed-BCD byte.
    for (int value : {t.tm_year + 1900 - 2000, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday})
        bytes.push_back(static_cast<char>(toPackedBcd(value)));
    return bytes;
}

}  // namespace tolvane::antipassback
