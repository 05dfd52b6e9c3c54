/*
 * Checks the envelope layer in three parts. rewriteCommandText turns dotted text commands into
 * binary envelopes, httpCommandText pulls the command text out of an HTTP request, and
 * parseEnvelope reads an envelope back. The rewrite helper parses each rewritten result so cases
 * compare kind, value and body separately, and it checks that nothing follows the 8-byte header
 * and body.
 */
#include "service/protocol/envelope.h"

#include <gtest/gtest.h>

using namespace tolvane::protocol;

namespace {

struct Rewritten {
    std::uint8_t kind;
    std::uint32_t value;
    std::string body;
};

// If parsing fails, the failure is recorded and a default-valued result is returned, so the
// caller's comparisons fail rather than read an empty optional.
Rewritten rewrite(const std::string& text) {
    std::string bytes = rewriteCommandText(text);
    auto envelope = parseEnvelope(bytes);
    EXPECT_TRUE(envelope.has_value()) << text;
    if (!envelope) return {};
    EXPECT_EQ(bytes.size(), 8 + envelope->body.size());
    return {envelope->kind, envelope->value, std::string(envelope->body)};
}

// For .sendlog. the number before the first '|' becomes the value. The eleventh body field then
// picks the kind: 3 gives an operation log, 1 an event log and 2 a card record. A body with fewer
// fields is a card record. 4294967295 is the largest 32-bit value and still fits.
TEST(CommandText, PrefixesBecomeEnvelopes) {
    struct Case {
        std::string text;
        std::uint8_t kind;
        std::uint32_t value;
        std::string body;
    } cases[] = {
        {".heartbeat.a|b|c|d|DEV01|", kConnectionCheck, 0, "a|b|c|d|DEV01|"},
        {".signal.1|2|2014", kSignalChange, 0, "1|2|2014"},
        {".getright.x", kRightsRequest, 0, "x"},
        {".ackright.y", kRightsResult, 0, "y"},
        {".gettime.", kTimeRequest, 0, ""},
        {".sendlog.123|f1|f2|f3|f4|f5|f6|f7|f8|f9|3|f11", kOperationLog, 123, "f1|f2|f3|f4|f5|f6|f7|f8|f9|3|f11"},
        {".sendlog.7|f1|f2|f3|f4|f5|f6|f7|f8|f9|1|f11", kEventLog, 7, "f1|f2|f3|f4|f5|f6|f7|f8|f9|1|f11"},
        {".sendlog.7|f1|f2|f3|f4|f5|f6|f7|f8|f9|2|f11", kCardRecord, 7, "f1|f2|f3|f4|f5|f6|f7|f8|f9|2|f11"},
        {".sendlog.4294967295|short", kCardRecord, 4294967295u, "short"},  // too few fields: plain record
        {".sendlog.9", kCardRecord, 9, ""},
    };
    for (const Case& c : cases) {
        Rewritten r = rewrite(c.text);
        EXPECT_EQ(r.kind, c.kind) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.body, c.body) << c.text;
    }
}

TEST(CommandText, OtherTextIsHandedOnUnchanged) {
    // This covers text with no known prefix, an unknown dotted word, empty text, and a prefix
    // lacking its leading dot.
    for (const char* text : {"12345|card", ".unknown.x", "", "heartbeat."}) EXPECT_EQ(rewriteCommandText(text), text);
}

// Text runs from the '=' to " HTTP" and is percent-decoded with upper or lower hex digits. '+'
// stays as it is, and an escape without two hex digits is kept literally. "%%41" keeps the first
// '%' and decodes "%41" to 'A'. A request whose only '=' lies past the request line, or that has
// no '=', is returned whole.
TEST(HttpCommand, TextBetweenEqualsAndHttpIsUnescaped) {
    struct Case {
        std::string request;
        std::string text;
    } cases[] = {
        {"GET /x?=.heartbeat.|a|b HTTP/1.1\r\n", ".heartbeat.|a|b"},
        {"GET /a?x=.gettime. HTTP/1.1", ".gettime."},
        {"GET /a?x=%2Esendlog%2E5%7Cz HTTP/1.1", ".sendlog.5|z"},
        {"GET /a?x=a+b HTTP/1.1", "a+b"},
        {"GET /a?x=%d6%D0%4 HTTP/1.1", "\xD6\xD0%4"},  // lower and upper hex; a cut escape stays
        {"GET /a?x=%zz%%41% HTTP/1.1", "%zz%A%"},
        {"GET /no-equals HTTP/1.1", "GET /no-equals HTTP/1.1"},
        {"GET /x HTTP/1.1\r\nHost: a=b", "GET /x HTTP/1.1\r\nHost: a=b"},
    };
    for (const Case& c : cases) EXPECT_EQ(httpCommandText(c.request), c.text) << c.request;

    std::string longRequest = "GET /?=" + std::string(20000, 'q') + " HTTP/1.1";
    // Extracted text is capped at 10239 bytes however long the request is.
    EXPECT_EQ(httpCommandText(longRequest).size(), 10239u);
}

TEST(Envelope, ParseRefusesShortOrForeignBytes) {
    std::string envelope = buildEnvelope(kCardRecord, 0x01020304, "body");
    // Two lead bytes are followed by the body length as two bytes high first (00 04) and the value
    // as four bytes low first.
    EXPECT_EQ(envelope.substr(0, 8), std::string("\xC8\x02\x00\x04\x04\x03\x02\x01", 8));
    // Parsing refuses input where the header announces 4 body bytes but only 2 follow, a header
    // shorter than 8 bytes, or bytes without the lead pair. Extra bytes after a complete body are
    // ignored.
    EXPECT_FALSE(parseEnvelope(envelope.substr(0, 10)).has_value());
    EXPECT_FALSE(parseEnvelope("\xC8\x02").has_value());
    EXPECT_FALSE(parseEnvelope("hello world").has_value());
    EXPECT_EQ(parseEnvelope(envelope + "tail")->body, "body");
}

}  // namespace
