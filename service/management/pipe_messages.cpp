/*
 * Encodes and decodes management socket frames. Each frame is a fixed header of zero-padded text
 * fields and little-endian 32-bit integers at offsets 44, 48 and 52, followed by a body. Requests
 * carry target address, device, time-out, expected count and code. Replies use the first 52 bytes
 * as source text and keep the code at 52. The file also parses id-update lines and formats one
 * device-list entry.
 */
#include "service/management/pipe_messages.h"

#include <algorithm>

namespace tolvane::management {

namespace {

// A client may fill a field to its last byte without a zero: never read past it.
std::string fieldText(std::string_view message, std::size_t offset, std::size_t width) {
    // substr clamps the width at the message end, and a field with no zero is taken whole.
    std::string_view field = message.substr(offset, width);
    std::size_t end = field.find('\0');
    return std::string(field.substr(0, end));
}

std::int32_t fieldInt(std::string_view message, std::size_t offset) {
    std::uint32_t value = 0;
    // Byte offset+3 is shifted in first, so the first byte is the lowest: bytes 01 00 00 00 read
    // as 1.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(message[offset + i]);
    return static_cast<std::int32_t>(value);
}

void putText(std::string& out, std::size_t offset, std::size_t width, std::string_view text) {
    // At most width-1 bytes are copied, so each field in the zero-filled header always keeps a
    // terminating zero.
    std::size_t length = std::min(text.size(), width - 1);
    out.replace(offset, length, text.substr(0, length));
}

void putInt(std::string& out, std::size_t offset, std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

}  // namespace

ParsedPipeRequest parsePipeRequest(std::string_view message) {
    ParsedPipeRequest parsed;
    // This check also makes every fixed offset read below fall inside the message.
    if (message.size() < kPipeHeaderSize) {
        parsed.error = PipeRequestError::TooShort;
        return parsed;
    }
    if (message.size() > kPipeRequestLimit) {
        parsed.error = PipeRequestError::TooLong;
        return parsed;
    }
    PipeRequest& r = parsed.request;
    r.targetAddress = fieldText(message, 0, kPipeAddressWidth);
    r.targetDevice = fieldText(message, kPipeAddressWidth, kPipeDeviceWidth);
    r.timeoutMs = fieldInt(message, 44);
    r.expectedCount = fieldInt(message, 48);
    r.code = fieldInt(message, 52);
    r.body = std::string(message.substr(kPipeHeaderSize));
    return parsed;
}

std::string buildPipeRequest(const PipeRequest& request) {
    std::string out(kPipeHeaderSize, '\0');
    putText(out, 0, kPipeAddressWidth, request.targetAddress);
    putText(out, kPipeAddressWidth, kPipeDeviceWidth, request.targetDevice);
    putInt(out, 44, request.timeoutMs);
    putInt(out, 48, request.expectedCount);
    putInt(out, 52, request.code);
    return out + request.body;
}

std::string buildPipeReply(std::string_view source, std::string_view frame) {
    std::string out(kPipeHeaderSize, '\0');
    // The source text spans the address, device and first two integer fields of a request header;
    // the code at 52 stays zero here.
    putText(out, 0, 52, source);
    out.append(frame);
    return out;
}

std::string buildPipeListReply(std::int32_t code, std::string_view listText) {
    std::string out(kPipeHeaderSize, '\0');
    putInt(out, 52, code);
    out.append(listText);
    // The list text is sent zero-terminated.
    out.push_back('\0');
    return out;
}

std::optional<ParsedPipeReply> parsePipeReply(std::string_view message) {
    if (message.size() < kPipeHeaderSize) return std::nullopt;
    ParsedPipeReply reply;
    reply.source = fieldText(message, 0, 52);
    reply.code = fieldInt(message, 52);
    reply.body = std::string(message.substr(kPipeHeaderSize));
    return reply;
}

std::map<std::string, std::string> parseDeviceIdUpdate(std::string_view text) {
    std::map<std::string, std::string> updates;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The list text of a client may still carry its zero.
        std::size_t zero = line.find('\0');
        if (zero != std::string_view::npos) line = line.substr(0, zero);
        std::size_t equals = line.find('=');
        // Lines without '=' or with an empty name are skipped, and a repeated name keeps its last
        // value: A=1, then A=2, gives {A: 2}.
        if (equals == std::string_view::npos || equals == 0) continue;
        updates[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
    return updates;
}

std::string deviceListEntry(std::string_view deviceId, std::string_view shortId, std::string_view remote,
                            bool isUdp, std::string_view timeText) {
    std::string entry;
    // Example: id D1, short id 7, remote r over UDP and time t give D1,7,r,1,t;
    entry.append(deviceId).append(",").append(shortId).append(",").append(remote);
    entry.append(isUdp ? ",1," : ",0,").append(timeText).append(";");
    return entry;
}

}  // namespace tolvane::management
