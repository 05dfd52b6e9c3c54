/*
 * Decides what the bytes at the front of a receive buffer are and takes one message off them.
 * takeFrame tries the forms in a fixed order: probe, device response frame, envelope, extension
 * record, length-prefixed frame, HTTP GET, then plain text. TCP forms carry a 4-byte big-endian
 * length that UDP datagrams lack. Each step either leaves the buffer as it was and answers
 * NeedMore, consumes one message, or clears the whole buffer, so the next call starts at the next
 * message.
 */
#include "service/protocol/frame_splitter.h"

#include <cstdint>
#include <cstring>

#include "service/protocol/envelope.h"

namespace tolvane::protocol {

namespace {

using Kind = FrameStep::Kind;

std::uint8_t at(std::string_view d, std::size_t i) { return static_cast<std::uint8_t>(d[i]); }

bool allBytes(std::string_view d, std::size_t from, std::size_t n, std::uint8_t value) {
    if (d.size() < from + n) return false;
    for (std::size_t i = from; i < from + n; ++i)
        if (at(d, i) != value) return false;
    return true;
}

std::size_t bigEndian32(std::string_view d, std::size_t from) {
    return static_cast<std::size_t>(at(d, from)) << 24 | static_cast<std::size_t>(at(d, from + 1)) << 16 |
           static_cast<std::size_t>(at(d, from + 2)) << 8 | at(d, from + 3);
}

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool isPrintable(std::uint8_t c) { return c >= 0x20 && c < 0x7F; }

FrameStep step(Kind kind) {
    FrameStep s;
    s.kind = kind;
    return s;
}

// Only Unparseable copies the bytes out, before clear discards them.
FrameStep clearWith(ReceiveBuffer& buffer, Kind kind, long length = 0) {
    FrameStep s = step(kind);
    if (kind == Kind::Unparseable) s.bytes = std::string(buffer.view());
    s.invalidLength = length;
    buffer.clear();
    return s;
}

// Takes `length` bytes after `skip` prefix bytes; `extra` bytes after the
// message are dropped with it.
FrameStep take(ReceiveBuffer& buffer, std::size_t skip, std::size_t length, std::size_t extra = 0) {
    // A zero length clears the whole buffer, not only the prefix.
    if (length == 0) return clearWith(buffer, Kind::EmptyMessage);
    FrameStep s = step(Kind::Message);
    s.bytes = std::string(buffer.view().substr(skip, length));
    buffer.consume(skip + length + extra);
    return s;
}

// The frame of a device's answer starts at `start` (after a TCP length).
FrameStep takeResponseFrame(ReceiveBuffer& buffer, std::size_t start) {
    std::string_view d = buffer.view();
    if (d.size() < start + 32) return step(Kind::NeedMore);
    // The frame's own data length at offsets 30–31 plus 33 for the 32-byte header and checksum: a
    // data length of 4 gives a 37-byte frame.
    std::size_t length = (static_cast<std::size_t>(at(d, start + 30)) << 8 | at(d, start + 31)) + 33;
    if (length > kResponseFrameLimit) return clearWith(buffer, Kind::InvalidLength, static_cast<long>(length));
    if (start + length > d.size()) return step(Kind::NeedMore);
    FrameStep s = step(Kind::ResponseFrame);
    s.bytes = std::string(d.substr(start, length));
    buffer.consume(start + length);
    return s;
}

FrameStep takeExtensionRecord(ReceiveBuffer& buffer) {
    std::string_view d = buffer.view();
    if (d.size() <= kExtensionFixedSize) return step(Kind::NeedMore);
    // Up to 1025 text bytes, one more than the limit, so a terminator right after 1024 text bytes
    // is still found.
    std::string_view text = d.substr(kExtensionFixedSize, kExtensionTextLimit + 1);
    std::size_t zero = text.find('\0');
    // The terminating zero is consumed but is not part of the message.
    if (zero != std::string_view::npos) return take(buffer, 0, kExtensionFixedSize + zero, 1);
    if (text.size() <= kExtensionTextLimit) return step(Kind::NeedMore);

    // Read the report's details before taking the bytes off the buffer.
    std::size_t found = d.substr(kExtensionFixedSize).find('\0');
    // The reported length runs to the first zero anywhere in what has arrived, or over all text
    // held when there is none.
    long length = static_cast<long>(found == std::string_view::npos ? d.size() - kExtensionFixedSize : found);
    std::string head(d.substr(0, 16));
    std::string textStart(d.substr(kExtensionFixedSize, 128));
    // The fixed part and the first 1024 text bytes become the message; later bytes stay in the
    // buffer.
    FrameStep s = take(buffer, 0, kExtensionFixedSize + kExtensionTextLimit);
    s.oversizedExtensionLength = length;
    s.extensionHead = std::move(head);
    s.extensionText = std::move(textStart);
    return s;
}

FrameStep takeHttpCommand(ReceiveBuffer& buffer) {
    // The buffer is replaced by the rewritten command, so bytes after the request are dropped; an
    // empty result gives EmptyMessage.
    std::string text = httpCommandText(buffer.view());
    std::string message = rewriteCommandText(text);
    buffer.assign(message);
    FrameStep s = take(buffer, 0, buffer.count());
    s.fromHttp = true;
    return s;
}

// `cutShort`: the text may end in the first byte of a character whose
// second byte has not arrived yet.
bool isDoubleByteText(std::string_view d, std::size_t from, std::size_t n, bool cutShort = false) {
    for (std::size_t i = from; i < from + n; ++i) {
        std::uint8_t c = at(d, i);
        if (isPrintable(c)) continue;
        // A byte outside printable ASCII must be a lead byte 0xB0–0xF7 followed by a byte above
        // 0xA0 other than 0xFF.
        const bool lead = c >= 0xB0 && c <= 0xF7;
        if (lead && i + 1 == from + n && cutShort) return true;
        if (lead && i + 1 < from + n && at(d, i + 1) > 0xA0 && at(d, i + 1) != 0xFF) {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

FrameStep takePlainText(ReceiveBuffer& buffer, bool isUdp) {
    std::string_view d = buffer.view();
    if (isUdp) {
        // UDP: the first eight bytes, or all of a shorter datagram, decide, and the whole datagram
        // is the message.
        std::size_t n = d.size() < 8 ? d.size() : 8;
        bool digits = true, printable = true;
        for (std::size_t i = 0; i < n; ++i) {
            digits = digits && isDigit(at(d, i));
            printable = printable && isPrintable(at(d, i));
        }
        if (digits || printable) return take(buffer, 0, d.size());
        return clearWith(buffer, Kind::Unparseable);
    }
    // TCP: takeFrame has ensured at least 8 bytes, so bytes 4–7 can be read here.
    std::size_t length = bigEndian32(d, 0);
    // A read may end inside a message: one that fits the buffer and begins
    // as a message would waits for its rest. Anything else is junk, cleared
    // at once so the stream finds its next message.
    if (length + 4 > d.size()) {
        const bool digits = isDigit(at(d, 4)) && isDigit(at(d, 5)) && isDigit(at(d, 6)) && isDigit(at(d, 7));
        const bool text = length < 200 && isDoubleByteText(d, 4, d.size() - 4, true);
        if (length + 4 <= ReceiveBuffer::kCapacity && (digits || text)) return step(Kind::NeedMore);
        return clearWith(buffer, Kind::Unparseable);
    }
    // Short two-byte text loses its length prefix and later bytes stay: 00 00 00 05 "hello" gives
    // "hello".
    if (length < 200 && isDoubleByteText(d, 4, length)) return take(buffer, 4, length);
    // Four digits after the length: the whole buffer, length bytes included, is the message.
    if (isDigit(at(d, 4)) && isDigit(at(d, 5)) && isDigit(at(d, 6)) && isDigit(at(d, 7)))
        return take(buffer, 0, d.size());
    return clearWith(buffer, Kind::Unparseable);
}

}  // namespace

FrameStep takeFrame(ReceiveBuffer& buffer, bool isUdp) {
    std::string_view d = buffer.view();
    const std::size_t n = d.size();
    if (n == 0) return step(Kind::Empty);

    // A lone 0xC9 on UDP, or on TCP a length of 1 followed by 0xC9, is a probe; only those bytes
    // are consumed.
    if (isUdp && at(d, 0) == 0xC9) {
        buffer.consume(1);
        return step(Kind::Probe);
    }
    if (!isUdp && n >= 5 && bigEndian32(d, 0) == 1 && at(d, 4) == 0xC9) {
        buffer.consume(5);
        return step(Kind::Probe);
    }
    // Every TCP form but the probe needs its 4-byte length and the next four
    // bytes before it can be told apart.
    if (!isUdp && n < 8) return step(Kind::NeedMore);

    if (isUdp && allBytes(d, 0, 8, 0xAA)) return takeResponseFrame(buffer, 0);
    if (isUdp && at(d, 0) == kEnvelopeMark) {
        if (n < 4) return step(Kind::NeedMore);
        // The body length at bytes 2–3 plus the 8-byte header; the rest of the datagram stays in
        // the buffer.
        std::size_t length = (static_cast<std::size_t>(at(d, 2)) << 8 | at(d, 3)) + kEnvelopeHeaderSize;
        if (length > ReceiveBuffer::kCapacity) return clearWith(buffer, Kind::Unparseable);
        if (length > n) return step(Kind::NeedMore);
        return take(buffer, 0, length);
    }
    // The prefix is only range-checked here; the frame's own length field sizes what is taken.
    if (!isUdp && allBytes(d, 4, 4, 0xAA)) {
        std::size_t length = bigEndian32(d, 0);
        if (length == 0 || length > kResponseFrameLimit)
            return clearWith(buffer, Kind::InvalidLength, static_cast<long>(length));
        return takeResponseFrame(buffer, 4);
    }
    if (!isUdp && at(d, 4) == kEnvelopeMark) {
        std::size_t length = bigEndian32(d, 0);
        if (length == 0 || length + 4 > ReceiveBuffer::kCapacity) return clearWith(buffer, Kind::Unparseable);
        if (length + 4 > n) return step(Kind::NeedMore);
        // The message is the envelope, as over UDP: bytes the frame holds
        // past the envelope's own length go with the frame.
        const std::size_t own = (static_cast<std::size_t>(at(d, 6)) << 8 | at(d, 7)) + kEnvelopeHeaderSize;
        if (own < length) return take(buffer, 4, own, length - own);
        return take(buffer, 4, length);
    }
    // Three 0xAA at offset 0 on either transport, with no length prefix; a UDP datagram with eight
    // has already gone as a response frame.
    if (allBytes(d, 0, 3, 0xAA)) return takeExtensionRecord(buffer);
    if (!isUdp && allBytes(d, 4, 3, 0xAA)) {
        std::size_t length = bigEndian32(d, 0);
        if (length == 0 || length + 4 > ReceiveBuffer::kCapacity) return clearWith(buffer, Kind::Unparseable);
        if (length + 4 > n) return step(Kind::NeedMore);
        return take(buffer, 4, length);
    }
    // Only once " HTTP" has arrived; before that the bytes go to the plain-text test.
    if (d.substr(0, 4) == "GET " && d.find(" HTTP") != std::string_view::npos) return takeHttpCommand(buffer);
    return takePlainText(buffer, isUdp);
}

}  // namespace tolvane::protocol
