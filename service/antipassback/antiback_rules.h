#pragma once
// The area server's rules: requests on the anti-passback port, card keys,
// anti-passback positions and remaining counts, the configuration block.
// Pure functions; the per-card state is reached through AntibackState.
//
// Requests are command frames with the command at offset 28; multi-byte
// fields of the requests are least significant byte first.

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::antipassback {

namespace antiback {

constexpr std::uint8_t kSearch = 0x02;
constexpr std::uint8_t kSaveConfig = 0x04;
constexpr std::uint8_t kAddRight = 0x12;
constexpr std::uint8_t kDeleteRight = 0x14;
constexpr std::uint8_t kClearRights = 0x18;
constexpr std::uint8_t kGetTime = 0x28;
constexpr std::uint8_t kCheck = 0xC0;

constexpr std::size_t kCommandOffset = 28;
constexpr std::size_t kMinRequestSize = 33;
constexpr std::size_t kCheckRequestSize = 49;
constexpr std::size_t kRightRequestSize = 56;
constexpr std::size_t kBlockOffset = 32;
constexpr std::size_t kConfigBlockSize = 192;
constexpr std::size_t kSaveRequestSize = kBlockOffset + kConfigBlockSize;
constexpr std::size_t kSearchDataSize = 616;

// Results of a check.
constexpr int kAllowed = 0;
constexpr int kNoPassagesLeft = 3;
constexpr int kRefused = 11;

// Positions.
constexpr int kFree = 0;
constexpr int kMustEnter = 1;
constexpr int kMustLeave = 2;
constexpr int kNoAntiPassback = 3;
constexpr int kDeleted = -1;

// Remaining counts: unlimited, or from this value on two counters
// (entries * 100 + exits).
constexpr int kUnlimited = 65535;
constexpr int kTwoCounters = 60000;

constexpr int kEntry = 1;
constexpr int kExit = 2;

}  // namespace antiback

// The key of a card in the state files. Checks, adds and deletes all build
// it here from the card's two halves alone (a check does not say whether the
// card is a text card), so a card deleted is the card refused:
//  - high 0: "%010u" of low, or with force3ByteCard "%03d,%05d" of bits
//    16-23 and 0-15 of low;
//  - low 0 (a text card of 1-3 bytes; never an identity number):
//    "%010u%010u" of high and low;
//  - otherwise "%08u%09u" plus the identity check character when that gives
//    17 digits, else (halves too large, as for longer text cards)
//    "%010u%010u".
std::string antibackCardKey(std::uint32_t high, std::uint32_t low, bool force3ByteCard);

// A check request: exactly 49 bytes with command 0xC0.
struct PassageRequest {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    int direction = 0;  // 1 entry, 2 exit
};
std::optional<PassageRequest> parsePassageRequest(std::string_view datagram);

// The rights record of an add or delete request (at least 56 bytes).
struct RightRecord {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    std::uint16_t remaining = 0;
    std::uint32_t flags = 0;  // bit 0 a text card; the key does not need it
};
std::optional<RightRecord> parseRightRecord(std::string_view datagram);

// What a check does with a card's position and remaining count. Nothing is
// written unless the passage is allowed: a passage refused for lack of
// passages leaves the position as it was.
struct PassageDecision {
    int result = antiback::kRefused;
    std::optional<int> newPosition;
    std::optional<int> newRemaining;
    int remainingAfter = 0;  // the count after the passage, or as read
};
PassageDecision decidePassage(int position, int remaining, int direction, bool reduceIn, bool reduceOut);

// The per-card state. Reads give the defaults for absent cards (position 0,
// remaining 65535); writes return false when the card could not be kept.
class AntibackState {
public:
    virtual ~AntibackState() = default;
    virtual int position(const std::string& key) = 0;
    virtual int remaining(const std::string& key) = 0;
    virtual bool setPosition(const std::string& key, int value) = 0;
    virtual bool setRemaining(const std::string& key, int value) = 0;
};

// The built-in configuration block, named "区域服务器".
std::string builtInConfigBlock();

// The 616 data bytes of the search answer: the block, zero padded; with the
// address the request arrived on, the address fields are filled.
std::string searchAnswerData(std::string_view block, const std::optional<std::array<std::uint8_t, 4>>& address);

// A received block as it is kept: its device address copied to the other
// address fields, bytes 26-29 0xFF. `block` is 192 bytes.
std::string blockToKeep(std::string_view block);

// Local time as 7 packed-BCD bytes: year - 2000, month, day, hour, minute,
// second, weekday (0 Sunday).
std::string timeBytes(const std::tm& localTime);

}  // namespace tolvane::antipassback
