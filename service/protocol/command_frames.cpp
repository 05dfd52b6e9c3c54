/*
 * Builds the byte frames the service sends to controllers. Most pass through header, which lays
 * out the 32-byte current-format header, and finish, which appends the data and a one-byte
 * checksum over the frame from offset 28 on. Frames for dev-version 0 start instead with the
 * 32-byte older preamble and carry no checksum. The only shared state is the atomic counter behind
 * nextFrameSequence, which sequenced frames draw from on any thread.
 */
#include "service/protocol/command_frames.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

namespace tolvane::protocol {

namespace {

void appendBigEndian16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

void appendLittleEndian32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Offsets: 0–15 the 0x55 run, 16–23 the 0xFF run, 24–25 the address, 26–27 the sequence, 28 the
// command, 29 zero, 30–31 the data length; the caller adds data and checksum.
std::string header(std::uint8_t command, std::uint16_t deviceAddress, std::uint16_t sequence,
                   std::uint16_t dataLength) {
    std::string out(16, '\x55');
    out.append(8, '\xFF');  // FF FF, then the device identification FFFFFFFF FFFF
    appendBigEndian16(out, deviceAddress);
    out.push_back(static_cast<char>(sequence & 0xFF));
    out.push_back(static_cast<char>(sequence >> 8));
    out.push_back(static_cast<char>(command));
    out.push_back('\0');
    appendBigEndian16(out, dataLength);
    return out;
}

void appendChecksum(std::string& frame) {
    // Offset 28 is the command byte, so the sum covers command, zero byte, length and data but not
    // the preamble, identification, address or sequence.
    frame.push_back(static_cast<char>(frameChecksum(std::string_view(frame).substr(28))));
}

// Eight 0x55 0xAA pairs and sixteen 0xFF bytes make 32 bytes, the size of the current header; the
// caller adds the command and its bytes.
std::string olderFormatPreamble() {
    std::string out;
    for (int i = 0; i < 8; ++i) out += "\x55\xAA";
    out.append(16, '\xFF');
    return out;
}

std::string finish(std::string frame, std::string_view data) {
    frame.append(data.data(), data.size());
    appendChecksum(frame);
    return frame;
}

}  // namespace

std::uint8_t frameChecksum(std::string_view bytes) {
    unsigned sum = 0;
    for (unsigned char c : bytes) sum += c;
    return static_cast<std::uint8_t>(sum & 0xFF);
}

// Example: 59 gives 5 * 16 + 9 = 0x59.
std::uint8_t toPackedBcd(int value) { return static_cast<std::uint8_t>((value / 10) * 16 + value % 10); }

std::uint16_t nextFrameSequence() {
    static std::atomic<std::uint32_t> counter{0};
    // 0xFFFF values per cycle, so the sequence runs 1..0xFFFF and skips 0.
    return static_cast<std::uint16_t>(counter.fetch_add(1) % 0xFFFF + 1);
}

std::string buildCommandFrame(std::uint8_t command, std::string_view data) {
    return finish(header(command, frame::kAnyDevice, 0xFFFF, static_cast<std::uint16_t>(data.size())), data);
}

std::string buildSequencedFrame(std::uint8_t command, std::string_view data, std::uint16_t deviceAddress) {
    return finish(header(command, deviceAddress, nextFrameSequence(), static_cast<std::uint16_t>(data.size())),
                  data);
}

std::string buildDoorOpenFrame(int doorIndex, int openDelayMs, int devVersion) {
    // Example: 3000 ms gives 300 units, sent as 0x01 0x2C; the mask keeps the low 16 bits.
    const unsigned units = static_cast<unsigned>(openDelayMs / 10) & 0xFFFF;
    // The older form carries no door index: preamble, command and the two unit bytes, 35 bytes.
    if (devVersion == 0) {
        std::string frame = olderFormatPreamble();
        frame.push_back(static_cast<char>(frame::kDoorOpen));
        appendBigEndian16(frame, units);
        return frame;
    }
    std::string data(1, static_cast<char>(doorIndex + 1));
    appendBigEndian16(data, units);
    return buildCommandFrame(frame::kDoorOpen, data);
}

std::string buildTimeFrame(const std::tm& localTime, int devVersion) {
    if (devVersion == 0) return std::string();
    // The length field says 3 although 7 time bytes follow; controllers expect it.
    std::string frame = header(frame::kTime, frame::kAnyDevice, 0xFFFF, 3);
    // Years count from 2000 and months from 1, so 2024-03-05 gives 0x24 0x03 0x05; the weekday is
    // tm_wday, 0 for Sunday.
    for (int value : {localTime.tm_year + 1900 - 2000, localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour,
                      localTime.tm_min, localTime.tm_sec, localTime.tm_wday})
        frame.push_back(static_cast<char>(toPackedBcd(value)));
    appendChecksum(frame);
    return frame;
}

std::string buildSyncAckFrame(std::uint32_t recordFlag) {
    std::string data;
    appendLittleEndian32(data, recordFlag);
    return buildSequencedFrame(frame::kSyncAck, data);
}

std::string buildRecordAckFrame(std::uint8_t command, std::uint32_t value, std::string_view data, int devVersion) {
    // Command, value and data are not used here: the answer is the preamble plus 0x44, 33 bytes.
    if (devVersion == 0) return olderFormatPreamble() + static_cast<char>(frame::kRecordAck);
    std::string payload;
    appendLittleEndian32(payload, value);
    payload.append(data.data(), data.size());
    return buildCommandFrame(command, payload);
}

std::string buildCheckAnswerFrame() { return buildCommandFrame(frame::kCheckAnswer, std::string_view()); }

std::string buildTextCommandFrame(std::string_view text) {
    // Data is 8 zero bytes, the text padded with zeros to 500 bytes, then 12 zero bytes: 520
    // bytes, so 32 + 520 + 1 = 553.
    std::string data(8, '\0');
    std::string_view cut = text.substr(0, frame::kTextCommandTextSize);
    data.append(cut.data(), cut.size());
    data.append(frame::kTextCommandTextSize - cut.size(), '\0');
    data.append(12, '\0');
    return buildSequencedFrame(frame::kTextCommand, data);
}

std::string buildAntibackAnswerFrame(std::uint8_t requestCommand, std::uint8_t result, std::string_view data) {
    // The 28 fixed bytes differ from header's, but the checksum from offset 28 still starts at the
    // answer's command byte, which is the request's plus one.
    std::string frame(16, '\xAA');
    frame.append(12, '\xFF');
    frame.push_back(static_cast<char>(requestCommand + 1));
    frame.push_back(static_cast<char>(result));
    appendBigEndian16(frame, static_cast<unsigned>(data.size()));
    return finish(std::move(frame), data);
}

std::string buildDisplayTextFrame(const std::string& commandText) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Exactly six fields are cut at the first six bars; when bars run out, the remaining fields
    // are empty and start sits at the text's end.
    for (int i = 0; i < 6; ++i) {
        std::size_t bar = commandText.find('|', start);
        fields.push_back(commandText.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        start = bar == std::string::npos ? commandText.size() : bar + 1;
    }
    // Everything after the sixth bar is the text, bars included: "12|x|1|2|3|4|hi|there" gives
    // address 12, data bytes 1 2 3 4 and "hi|there" padded to 500, 537 bytes in all.
    const std::string text = commandText.substr(std::min(start, commandText.size()));
    std::string data;
    for (int i = 2; i <= 5; ++i) data.push_back(static_cast<char>(std::atoi(fields[static_cast<std::size_t>(i)].c_str()) & 0xFF));
    std::string cut = text.substr(0, frame::kDisplayTextSize);
    data += cut;
    data.append(frame::kDisplayTextSize - cut.size(), '\0');
    // An empty or non-numeric address field gives 0.
    const auto address = static_cast<std::uint16_t>(std::atoi(fields[0].c_str()) & 0xFFFF);
    return buildSequencedFrame(frame::kDisplayText, data, address);
}

std::string buildWorkingModeFrame(int mode) {
    // Older format at any dev-version: preamble, command and one mode byte.
    std::string frame = olderFormatPreamble();
    frame.push_back(static_cast<char>(frame::kWorkingMode));
    frame.push_back(static_cast<char>(mode & 0xFF));
    return frame;
}

}  // namespace tolvane::protocol
