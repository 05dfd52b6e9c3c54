/*
 * Checks a datagram the service sent to a controller and turns it into an Answer. A single byte
 * must be one of three known answers; anything longer must be a whole frame whose preamble, length
 * field and checksum all agree. checkAnswer stops at the first fault and records it in problem, so
 * an Answer of kind Frame can still carry a problem. describeAnswer renders either result as one
 * line and appends a hex dump when a problem was found.
 */
#include "tools/ctlsim/answer_check.h"

#include <cstdio>

#include "service/protocol/command_frames.h"

using namespace tolvane::protocol;

namespace {

std::uint8_t at(const std::string& d, std::size_t i) { return static_cast<std::uint8_t>(d[i]); }

// Four bytes, low first: 07 00 00 00 gives 7, and 00 01 00 00 gives 256.
std::uint32_t littleEndian32(const std::string& d, std::size_t from) {
    return at(d, from) | at(d, from + 1) << 8 | at(d, from + 2) << 16 | static_cast<std::uint32_t>(at(d, from + 3)) << 24;
}

// Two hex digits and a space per byte, at most limit bytes; "..." marks a cut.
std::string hexBytes(const std::string& bytes, std::size_t limit) {
    std::string out;
    char cell[4];
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(cell, sizeof cell, "%02X ", at(bytes, i));
        out += cell;
    }
    if (bytes.size() > limit) out += "...";
    return out;
}

}  // namespace

Answer checkAnswer(const std::string& d) {
    Answer a;
    if (d.size() == 1) {
        switch (at(d, 0)) {
        case 0xCA: a.kind = Answer::Greeting; return a;
        case 0xC9: a.kind = Answer::ProbeIdle; return a;
        case 0xCB: a.kind = Answer::ProbeRightsPending; return a;
        default: a.problem = "unknown single byte"; return a;
        }
    }
    // One byte past the header is the least a frame can hold: its checksum byte.
    if (d.size() < frame::kHeaderSize + 1) {
        a.problem = "too short for a frame";
        return a;
    }
    a.kind = Answer::Frame;
    // kind is already Frame here, so the faults below report a malformed frame, not an unknown
    // answer.
    for (std::size_t i = 0; i < 16; ++i)
        if (at(d, i) != 0x55) {
            a.problem = "preamble is not 16 x 0x55";
            return a;
        }
    a.command = at(d, 28);
    // Big-endian in bytes 30 and 31: 0x01 0x02 gives 258.
    const std::size_t length = static_cast<std::size_t>(at(d, 30)) << 8 | at(d, 31);
    // The time frame's length field says 3 although 7 bytes follow.
    const std::size_t dataLength = a.command == frame::kTime ? 7 : length;
    // Header, data and one checksum byte; a time frame counts 7 data bytes whatever its field
    // says.
    if (d.size() != frame::kHeaderSize + dataLength + 1) {
        a.problem = "length field does not match the frame size";
        return a;
    }
    // The checksum covers byte 28 up to the byte before the last, and the last byte holds the
    // expected sum.
    if (frameChecksum(d.substr(28, d.size() - 29)) != at(d, d.size() - 1)) {
        a.problem = "bad checksum";
        return a;
    }
    // Only acknowledgements and the two rights answers carry a number, read from the first data
    // byte when at least four bytes follow the header.
    if ((a.command == frame::kSyncAck || a.command == frame::kRecordAck || a.command == 0x56 || a.command == 0x58) &&
        length >= 4)
        a.value = littleEndian32(d, frame::kHeaderSize);
    return a;
}

std::string describeAnswer(const Answer& a, const std::string& d) {
    std::string text;
    switch (a.kind) {
    case Answer::Greeting: text = "greeting 0xCA"; break;
    case Answer::ProbeIdle: text = "probe answer 0xC9 (nothing pending)"; break;
    case Answer::ProbeRightsPending: text = "probe answer 0xCB (rights job pending)"; break;
    case Answer::Frame: {
        char head[64];
        std::snprintf(head, sizeof head, "frame 0x%02X, %zu bytes", a.command, d.size());
        text = head;
        if (a.command == frame::kSyncAck) text += ", acknowledges record " + std::to_string(a.value);
        if (a.command == frame::kRecordAck) text += ", acknowledges report " + std::to_string(a.value);
        if (a.command == frame::kDoorOpen) text += ", opens door " + std::to_string(at(d, 32));
        break;
    }
    case Answer::Unknown: text = "unknown"; break;
    }
    // A faulty answer gets up to 48 of its bytes in hex for inspection.
    if (!a.problem.empty()) text += "  WRONG: " + a.problem + " [" + hexBytes(d, 48) + "]";
    return text;
}
