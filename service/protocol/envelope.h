#pragma once
// The 0xC8 envelope: mark, kind, body length (big-endian), a 32-bit value
// (little-endian; the record flag of uploaded records) and the body text.
// Text commands that arrive over HTTP are rewritten into this form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::protocol {

constexpr std::uint8_t kEnvelopeMark = 0xC8;
constexpr std::size_t kEnvelopeHeaderSize = 8;

enum MessageKind : std::uint8_t {
    kEventLog = 1,
    kCardRecord = 2,
    kIdCardRecord = 3,
    kConnectionCheck = 4,
    kDeviceApplication = 5,
    kSignalChange = 6,
    kOperationLog = 7,
    kRightsRequest = 8,
    kRightsResult = 9,
    kTimeRequest = 10,
};

std::string buildEnvelope(std::uint8_t kind, std::uint32_t value, std::string_view body);

struct EnvelopeView {
    std::uint8_t kind = 0;
    std::uint32_t value = 0;
    std::string_view body;
};

// The envelope at the start of `message`; nothing when it is not one or its
// body is not all there.
std::optional<EnvelopeView> parseEnvelope(std::string_view message);

// A command text that starts with ".signal.", ".heartbeat.", ".getright.",
// ".ackright.", ".gettime." or ".sendlog." becomes an envelope; any other
// text is returned unchanged.
std::string rewriteCommandText(std::string_view commandText);

// The command text of an HTTP request line: the text between the first "="
// and " HTTP", URL-unescaped and cut at 10239 bytes; the whole request when
// either is missing.
std::string httpCommandText(std::string_view request);

}  // namespace tolvane::protocol
