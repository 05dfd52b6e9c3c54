/*
 * Turns controller text commands into 0xC8 envelopes and reads envelopes back. An HTTP request
 * line goes through httpCommandText, which extracts and unescapes the command; rewriteCommandText
 * then matches its prefix and wraps the rest with buildEnvelope. parseEnvelope reads the 8-byte
 * header and returns views into the caller's message.
 */
#include "service/protocol/envelope.h"

#include <cstdlib>
#include <vector>

#include "utility/text/text_split.h"

namespace tolvane::protocol {

namespace {

constexpr std::size_t kCommandTextLimit = 10239;

struct CommandPrefix {
    std::string_view text;
    std::uint8_t kind;
};

// Tried in this order by plain prefix comparison; the prefix is dropped and the rest becomes the
// body, with value 0.
const CommandPrefix kFixedPrefixes[] = {
    {".signal.", kSignalChange},  {".heartbeat.", kConnectionCheck}, {".getright.", kRightsRequest},
    {".ackright.", kRightsResult}, {".gettime.", kTimeRequest},
};

const std::string_view kSendLogPrefix = ".sendlog.";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is, and
// "+" stays "+" (the controllers never send a form encoding).
std::string urlUnescape(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%4" at the end is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Field 10 of a record upload selects its kind.
std::uint8_t sendLogKind(std::string_view text) {
    // The fields are counted over the whole text, prefix included; fewer than 11 fields give a
    // card record.
    std::vector<std::string> fields = splitText(text, "|", {false, true});
    if (fields.size() <= 10) return kCardRecord;
    if (fields[10] == "1") return kEventLog;
    if (fields[10] == "3") return kOperationLog;
    return kCardRecord;
}

}  // namespace

std::string buildEnvelope(std::uint8_t kind, std::uint32_t value, std::string_view body) {
    std::string out;
    out.reserve(kEnvelopeHeaderSize + body.size());
    out.push_back(static_cast<char>(kEnvelopeMark));
    out.push_back(static_cast<char>(kind));
    // Example: kind 2, value 1, body "ab" gives C8 02 00 02 01 00 00 00 'a' 'b'.
    out.push_back(static_cast<char>((body.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(body.size() & 0xFF));
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
    out.append(body.data(), body.size());
    return out;
}

std::optional<EnvelopeView> parseEnvelope(std::string_view message) {
    if (message.size() < kEnvelopeHeaderSize || static_cast<std::uint8_t>(message[0]) != kEnvelopeMark)
        return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(message[i])); };
    std::size_t length = byte(2) << 8 | byte(3);
    // Bytes after the body are allowed and left out of the view; the body views the caller's
    // message and lives only as long as it does.
    if (kEnvelopeHeaderSize + length > message.size()) return std::nullopt;
    EnvelopeView view;
    view.kind = static_cast<std::uint8_t>(byte(1));
    view.value = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
    view.body = message.substr(kEnvelopeHeaderSize, length);
    return view;
}

std::string rewriteCommandText(std::string_view text) {
    for (const CommandPrefix& prefix : kFixedPrefixes) {
        if (text.substr(0, prefix.text.size()) == prefix.text)
            return buildEnvelope(prefix.kind, 0, text.substr(prefix.text.size()));
    }
    if (text.substr(0, kSendLogPrefix.size()) == kSendLogPrefix) {
        // Up to 20 characters after the prefix are read and strtoul stops at the first non-digit,
        // so ".sendlog.123|a|b" gives value 123 and body "a|b"; with no bar the body is empty.
        std::string number(text.substr(kSendLogPrefix.size(), 20));
        auto value = static_cast<std::uint32_t>(std::strtoul(number.c_str(), nullptr, 10));
        std::size_t bar = text.find('|');
        std::string_view body = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
        return buildEnvelope(sendLogKind(text), value, body);
    }
    return std::string(text);
}

std::string httpCommandText(std::string_view request) {
    std::size_t equals = request.find('=');
    std::size_t http = request.find(" HTTP");
    // An "=" that only comes after " HTTP" counts as missing, and the request is returned whole.
    if (equals == std::string_view::npos || http == std::string_view::npos || http < equals)
        return std::string(request);
    std::string_view text = request.substr(equals + 1, http - equals - 1);
    // The cut comes before unescaping, and decoding never lengthens the text.
    return urlUnescape(text.substr(0, kCommandTextLimit));
}

}  // namespace tolvane::protocol
