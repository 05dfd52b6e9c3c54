/*
 * Checks takeFrame, which cuts one step at a time off a ReceiveBuffer. A step is a probe byte, a
 * binary envelope, a response frame, an extension record, an HTTP request or plain text. It may
 * instead report that more bytes are needed, that the buffer is empty, or that a length or content
 * is bad. UDP input is read bare, while TCP input carries a four-byte length before each body.
 * Because the buffer is reused, every step must consume exactly its own bytes, or the next
 * expected step would not appear.
 */
#include "service/protocol/frame_splitter.h"

#include <gtest/gtest.h>
#include <vector>

#include "service/protocol/command_frames.h"
#include "service/protocol/envelope.h"

using namespace tolvane::protocol;

namespace {

using Kind = FrameStep::Kind;

struct Taken {
    Kind kind;
    std::string bytes;
    // Steps compare by kind and bytes.
    bool operator==(const Taken& o) const { return kind == o.kind && bytes == o.bytes; }
};

// Only the size is printed, since the bytes are binary.
std::ostream& operator<<(std::ostream& out, const Taken& t) {
    return out << "{" << t.kind << ", " << t.bytes.size() << " bytes}";
}

// Takes steps until the buffer waits or is empty; the last step is included.
std::vector<Taken> takeAll(ReceiveBuffer& buffer, bool isUdp) {
    std::vector<Taken> steps;
    // The 100-step guard turns a splitter that keeps returning steps without stopping into a
    // failed comparison instead of an endless loop.
    for (int guard = 0; guard < 100; ++guard) {
        FrameStep s = takeFrame(buffer, isUdp);
        // Bytes of an Unparseable step are dropped, so expectations need not state how much junk
        // was discarded.
        steps.push_back({s.kind, s.kind == Kind::Unparseable ? std::string() : s.bytes});
        if (s.kind == Kind::NeedMore || s.kind == Kind::Empty) break;
    }
    return steps;
}

// Prefixes a four-byte length, high byte first; a 12-byte body gets 00 00 00 0C.
std::string tcp(const std::string& body) {
    std::string out(4, '\0');
    out[0] = static_cast<char>(body.size() >> 24);
    out[1] = static_cast<char>(body.size() >> 16);
    out[2] = static_cast<char>(body.size() >> 8);
    out[3] = static_cast<char>(body.size());
    return out + body;
}

// Builds sixteen 0xAA, fourteen 0xFF, a two-byte data length high first, then the data plus one
// extra byte. The result is 33 + dataLength bytes, so responseFrame(10) is 43 bytes.
std::string responseFrame(std::size_t dataLength) {
    std::string frame(16, '\xAA');
    frame.append(14, '\xFF');
    frame.push_back(static_cast<char>(dataLength >> 8));
    frame.push_back(static_cast<char>(dataLength & 0xFF));
    frame.append(dataLength + 1, 'd');
    return frame;
}

// An extension record is a fixed part of kExtensionFixedSize bytes, starting with three 0xAA,
// followed by text and a terminating zero byte.
std::string extensionRecord(std::size_t textLength) {
    std::string record(3, '\xAA');
    record.append(kExtensionFixedSize - 3, 'f');
    record.append(textLength, 't');
    record.push_back('\0');
    return record;
}

const std::string kEnvelope = buildEnvelope(kCardRecord, 5, "12345678|1|2");
const std::string kProbe = "\xC9";

TEST(FrameSplitter, UdpForms) {
    const std::string frame = responseFrame(10);
    struct Case {
        const char* what;
        std::string input;
        std::vector<Taken> expected;
    } cases[] = {
        {"two probes", kProbe + kProbe, {{Kind::Probe, ""}, {Kind::Probe, ""}, {Kind::Empty, ""}}},
        {"envelope then probe", kEnvelope + kProbe,
         {{Kind::Message, kEnvelope}, {Kind::Probe, ""}, {Kind::Empty, ""}}},
        {"partial envelope waits", kEnvelope.substr(0, 9), {{Kind::NeedMore, ""}}},
        {"three header bytes wait", kEnvelope.substr(0, 3), {{Kind::NeedMore, ""}}},
        {"response frame", frame + kEnvelope,
         {{Kind::ResponseFrame, frame}, {Kind::Message, kEnvelope}, {Kind::Empty, ""}}},
        {"short response frame waits", frame.substr(0, 20), {{Kind::NeedMore, ""}}},
        {"response frame over 2000", responseFrame(1968).substr(0, 40), {{Kind::InvalidLength, ""}, {Kind::Empty, ""}}},
        {"extension record", extensionRecord(10) + kProbe,
         {{Kind::Message, extensionRecord(10).substr(0, kExtensionFixedSize + 10)}, {Kind::Probe, ""}, {Kind::Empty, ""}}},
        {"extension without its text waits", extensionRecord(10).substr(0, 1300), {{Kind::NeedMore, ""}}},
        {"plain digits", "12345678|1|2", {{Kind::Message, "12345678|1|2"}, {Kind::Empty, ""}}},
        {"short printable text", "abc", {{Kind::Message, "abc"}, {Kind::Empty, ""}}},
        {"binary junk", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9), {{Kind::Unparseable, ""}, {Kind::Empty, ""}}},
        {"envelope announcing more than fits", std::string("\xC8\x02\xFF\xFF", 4) + "x",
         {{Kind::Unparseable, ""}, {Kind::Empty, ""}}},
    };
    for (const Case& c : cases) {
        ReceiveBuffer buffer;
        buffer.append(c.input);
        EXPECT_EQ(takeAll(buffer, true), c.expected) << c.what;
    }
}

// With 1100 text bytes the message is cut to the fixed part plus kExtensionTextLimit bytes. The
// step reports the announced 1100, a 16-byte head and a 128-byte piece of the text.
TEST(FrameSplitter, OversizedExtensionTextIsCutAt1024) {
    ReceiveBuffer buffer;
    buffer.append(extensionRecord(1100));
    FrameStep s = takeFrame(buffer, true);
    ASSERT_EQ(s.kind, Kind::Message);
    EXPECT_EQ(s.bytes.size(), kExtensionFixedSize + kExtensionTextLimit);
    EXPECT_EQ(s.oversizedExtensionLength, 1100);
    EXPECT_EQ(s.extensionHead.size(), 16u);
    EXPECT_EQ(s.extensionText, std::string(128, 't'));
}

TEST(FrameSplitter, SplitEnvelopeIsTakenWholeOnceComplete) {
    ReceiveBuffer buffer;
    buffer.append(kEnvelope.substr(0, 5));
    // NeedMore leaves the first five bytes in the buffer, so the later append completes the same
    // envelope.
    EXPECT_EQ(takeFrame(buffer, true).kind, Kind::NeedMore);
    buffer.append(kEnvelope.substr(5));
    FrameStep s = takeFrame(buffer, true);
    EXPECT_EQ(s.kind, Kind::Message);
    EXPECT_EQ(s.bytes, kEnvelope);
}

// HTTP requests are recognised under both transports without a length prefix and are consumed
// whole, including trailing CRLFs. Dotted commands come out as envelopes, a request without '='
// comes out unchanged, and other query text comes out decoded.
TEST(FrameSplitter, HttpCommands) {
    struct Case {
        std::string request;
        std::string message;
    } cases[] = {
        {"GET /a?x=.gettime. HTTP/1.1\r\n\r\n", buildEnvelope(kTimeRequest, 0, "")},
        {"GET /x?=.heartbeat.a|b|c|d|DEV01| HTTP/1.1", buildEnvelope(kConnectionCheck, 0, "a|b|c|d|DEV01|")},
        {"GET /plain HTTP/1.1", "GET /plain HTTP/1.1"},
        {"GET /a?x=123|card HTTP/1.1", "123|card"},
    };
    for (bool isUdp : {true, false}) {
        for (const Case& c : cases) {
            ReceiveBuffer buffer;
            buffer.append(c.request);
            FrameStep s = takeFrame(buffer, isUdp);
            EXPECT_EQ(s.kind, Kind::Message) << c.request;
            EXPECT_TRUE(s.fromHttp);
            EXPECT_EQ(s.bytes, c.message) << c.request;
            EXPECT_EQ(buffer.count(), 0u);
        }
    }
}

TEST(FrameSplitter, TcpForms) {
    // A response frame with 4 data bytes takes 37 bytes after its prefix.
    const std::string frame = responseFrame(4);
    const std::string gbkText = "\xB0\xA1\xC4\xE3 ok";
    struct Case {
        const char* what;
        std::string input;
        std::vector<Taken> expected;
    } cases[] = {
        {"probe", std::string("\0\0\0\1\xC9", 5), {{Kind::Probe, ""}, {Kind::Empty, ""}}},
        {"envelope", tcp(kEnvelope) + std::string("\0\0\0\1\xC9", 5),
         {{Kind::Message, kEnvelope}, {Kind::Probe, ""}, {Kind::Empty, ""}}},
        {"partial envelope waits", tcp(kEnvelope).substr(0, 10), {{Kind::NeedMore, ""}}},
        {"envelope in a longer frame is taken by its own length", tcp(kEnvelope + "pad") + tcp(kEnvelope),
         {{Kind::Message, kEnvelope}, {Kind::Message, kEnvelope}, {Kind::Empty, ""}}},
        {"a few bytes wait", std::string("\0\0", 2), {{Kind::NeedMore, ""}}},
        {"response frame", tcp(frame), {{Kind::ResponseFrame, frame}, {Kind::Empty, ""}}},
        {"response frame split keeps its length", tcp(frame).substr(0, 30), {{Kind::NeedMore, ""}}},
        {"response frame length zero", std::string("\0\0\0\0\xAA\xAA\xAA\xAA", 8),
         {{Kind::InvalidLength, ""}, {Kind::Empty, ""}}},
        {"extension", tcp(std::string(3, '\xAA') + "xyz"), {{Kind::Message, std::string(3, '\xAA') + "xyz"}, {Kind::Empty, ""}}},
        {"text with GBK", tcp(gbkText), {{Kind::Message, gbkText}, {Kind::Empty, ""}}},
        {"text shorter than its length waits for the rest", std::string("\0\0\1\0", 4) + "20260101abc",
         {{Kind::NeedMore, ""}}},
        {"GBK text cut inside a character waits", std::string("\0\0\0\x10", 4) + "abcd\xD5",
         {{Kind::NeedMore, ""}}},
        {"junk shorter than its length is cleared", std::string("\0\0\1\0", 4) + "\x01\x02\x03\x04\x05",
         {{Kind::Unparseable, ""}, {Kind::Empty, ""}}},
        {"text length beyond the buffer", std::string("\0\1\0\0", 4) + "20260101abc",
         {{Kind::Unparseable, ""}, {Kind::Empty, ""}}},
        {"digits after a short length", std::string("\0\0\0\4", 4) + "1234\x01\x02",
         {{Kind::Message, "1234"}, {Kind::NeedMore, ""}}},
        {"binary text taken whole when it starts with digits", std::string("\0\0\0\6", 4) + "1234\x01\x02",
         {{Kind::Message, std::string("\0\0\0\6", 4) + "1234\x01\x02"}, {Kind::Empty, ""}}},
        {"envelope length beyond the buffer", std::string("\0\1\0\0\xC8\x02\0\0", 8), {{Kind::Unparseable, ""}, {Kind::Empty, ""}}},
    };
    for (const Case& c : cases) {
        ReceiveBuffer buffer;
        buffer.append(c.input);
        EXPECT_EQ(takeAll(buffer, false), c.expected) << c.what;
    }
}

// A TCP read may end anywhere in a swipe: wherever the first read ends, the
// swipe comes out whole once the rest has arrived, and the next one after it.
TEST(FrameSplitter, TcpSwipeCutByAReadIsTakenWhole) {
    const std::string swipe = "20260101|12345678|1|1|1|2026-01-01 08:00:00|SIM001|4||||||||7|";
    const std::string stream = tcp(swipe) + tcp(swipe);
    // Every cut up to swipe.size() + 3 falls inside the first frame, including inside its prefix,
    // so the first pass must end in NeedMore.
    for (std::size_t cut = 1; cut < swipe.size() + 4; ++cut) {
        ReceiveBuffer buffer;
        buffer.append(stream.substr(0, cut));
        std::vector<Taken> steps = takeAll(buffer, false);
        ASSERT_EQ(steps.back(), (Taken{Kind::NeedMore, ""})) << "cut at " << cut;
        buffer.append(stream.substr(cut));
        EXPECT_EQ(takeAll(buffer, false),
                  (std::vector<Taken>{{Kind::Message, swipe}, {Kind::Message, swipe}, {Kind::Empty, ""}}))
            << "cut at " << cut;
    }
}

// Capacity is 10240 bytes. An append stores what fits and returns how many bytes it stored, so
// after 10000 only 240 of 500 go in.
TEST(ReceiveBufferBounds, AppendStopsAtCapacity) {
    ReceiveBuffer buffer;
    EXPECT_EQ(buffer.append(std::string(10000, 'a')), 10000u);
    EXPECT_EQ(buffer.append(std::string(500, 'b')), 240u);
    EXPECT_EQ(buffer.freeSpace(), 0u);
    // Consuming more than is held removes nothing, rather than emptying the buffer.
    buffer.consume(20000);  // more than held: nothing
    EXPECT_EQ(buffer.count(), 10240u);
    // Consuming removes bytes from the front, leaving 10000.
    buffer.consume(240);
    EXPECT_EQ(buffer.count(), 10000u);
}

}  // namespace
