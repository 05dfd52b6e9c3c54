#pragma once
// Frames the service sends to controllers. Pure functions of their inputs.
//
// Current format: 16 x 0x55, FF FF, device identification FFFFFFFF FFFF,
// device address (big-endian), sequence (low byte first), command, 0, data
// length (big-endian), data, and an 8-bit additive checksum over everything
// from the command on. The older format (dev-version 0) has a 32-byte
// preamble and no checksum.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tolvane::protocol {

namespace frame {

constexpr std::uint8_t kDoorOpen = 0x10;
constexpr std::uint8_t kTime = 0x26;
constexpr std::uint8_t kSyncAck = 0x4A;
constexpr std::uint8_t kRecordAck = 0x44;
constexpr std::uint8_t kRightsAnswer = 0x56;
constexpr std::uint8_t kRightsResultAnswer = 0x58;
constexpr std::uint8_t kCheckAnswer = 0x70;
constexpr std::uint8_t kTextCommand = 0x94;

constexpr std::size_t kHeaderSize = 32;
constexpr std::uint16_t kAnyDevice = 0xFFFF;
constexpr std::size_t kTextCommandTextSize = 500;

}  // namespace frame

// Sum of the bytes modulo 256.
std::uint8_t frameChecksum(std::string_view bytes);

// 0..99 as packed BCD.
std::uint8_t toPackedBcd(int value);

// The process-wide sequence of the generic builder: 1..0xFFFF, never 0.
std::uint16_t nextFrameSequence();

// A current-format frame with sequence 0xFFFF (not from the generic builder).
std::string buildCommandFrame(std::uint8_t command, std::string_view data);

// The generic builder: fills the device address and the next sequence number.
std::string buildSequencedFrame(std::uint8_t command, std::string_view data,
                                std::uint16_t deviceAddress = frame::kAnyDevice);

// Door open: door index + 1 and the open time in 10 ms units.
std::string buildDoorOpenFrame(int doorIndex, int openDelayMs, int devVersion);

// Local time in packed BCD. The older format has no time frame: empty.
std::string buildTimeFrame(const std::tm& localTime, int devVersion);

// Acknowledgement of a synchronously handled record (always current format).
std::string buildSyncAckFrame(std::uint32_t recordFlag);

// 0x44, 0x56 or 0x58: the 32-bit value and `data`. In the older format all
// three become the bare 0x44 frame.
std::string buildRecordAckFrame(std::uint8_t command, std::uint32_t value, std::string_view data,
                                int devVersion);

// Answer to a connection check (always current format).
std::string buildCheckAnswerFrame();

// Text command to any device, 553 bytes (always current format). Text longer
// than 500 bytes is cut.
std::string buildTextCommandFrame(std::string_view text);

// Answer on the anti-passback port: 16 x 0xAA, 12 x 0xFF, the request's
// command plus one, the result byte, the data length, data and checksum.
std::string buildAntibackAnswerFrame(std::uint8_t requestCommand, std::uint8_t result, std::string_view data);

namespace frame {
constexpr std::uint8_t kDisplayText = 0x86;
constexpr std::uint8_t kWorkingMode = 0x1A;
constexpr std::size_t kDisplayTextSize = 500;
}  // namespace frame

// The display frame (537 bytes) from a display text command
// "address|ignored|p1|p2|p3|p4|text": text cut to 500 bytes, zero padded.
std::string buildDisplayTextFrame(const std::string& commandText);

// The 34-byte working-mode command (no checksum).
std::string buildWorkingModeFrame(int mode);

}  // namespace tolvane::protocol
