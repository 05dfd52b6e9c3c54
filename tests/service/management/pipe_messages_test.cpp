/*
 * Checks the fixed 56-byte header that frames management-socket requests and replies, and the
 * helpers built around it. The local header() writes request bytes by hand, apart from
 * buildPipeRequest, so parsePipeRequest is tested against a layout it did not produce: address at
 * 0, device at 24, then little-endian time-out, count and code at 44, 48 and 52. The round-trip
 * test then ties buildPipeRequest back to that parser. The reply tests read the reply layouts byte
 * by byte. The last tests cover the device-id update text and the device-list entry text.
 */
#include "service/management/pipe_messages.h"

#include <gtest/gtest.h>

using namespace tolvane::management;

namespace {

// Each int32 goes out as four little-endian bytes. An address over 24 bytes or a device over 20
// would run into the next field, so the full-width case builds its fields separately.
std::string header(std::string_view address, std::string_view device, std::int32_t timeout, std::int32_t count,
                   std::int32_t code) {
    std::string out(kPipeHeaderSize, '\0');
    out.replace(0, address.size(), address);
    out.replace(24, device.size(), device);
    auto put = [&out](std::size_t at, std::int32_t v) {
        // Going through uint32 makes the shift well defined for negative values: -1 becomes FF FF
        // FF FF.
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    };
    put(44, timeout);
    put(48, count);
    put(52, code);
    return out;
}

TEST(PipeRequestParse, ReadsEveryField) {
    struct Case {
        const char* name;
        std::string message;
        PipeRequestError error;
        std::string address, device;
        std::int32_t timeout, count, code;
        std::string body;
    };
    const std::string fullAddress(24, '9');  // no zero inside the field
    const std::string fullDevice(20, 'D');
    // The header is 56 bytes, so "at the limit" totals exactly kPipeRequestLimit and is accepted,
    // and one byte more gives TooLong. A message of 55 bytes is shorter than a header.
    const Case cases[] = {
        {"direct frame", header("192.168.1.10:50000", "0", 0, 0, 0) + std::string(40, 'F'), PipeRequestError::None,
         "192.168.1.10:50000", "0", 0, 0, 0, std::string(40, 'F')},
        {"request for all", header("", "", 2000, 1, 0) + "\x55\x01", PipeRequestError::None, "", "", 2000, 1, 0,
         "\x55\x01"},
        {"list", header("0", "", 0, 0, 2), PipeRequestError::None, "0", "", 0, 0, 2, ""},
        {"negative time-out", header("", "DEV01", -1, 0, 0) + "x", PipeRequestError::None, "", "DEV01", -1, 0, 0,
         "x"},
        {"fields without zero stay in width", fullAddress + fullDevice + header("", "", 7, 3, 1).substr(44) + "b",
         PipeRequestError::None, fullAddress, fullDevice, 7, 3, 1, "b"},
        {"header only one short", header("0", "0", 0, 0, 2).substr(0, 55), PipeRequestError::TooShort, "", "", 0,
         0, 0, ""},
        {"empty", "", PipeRequestError::TooShort, "", "", 0, 0, 0, ""},
        {"at the limit", header("0", "0", 0, 0, 0) + std::string(kPipeRequestLimit - 56, 'a'),
         PipeRequestError::None, "0", "0", 0, 0, 0, std::string(kPipeRequestLimit - 56, 'a')},
        {"over the limit", header("0", "0", 0, 0, 0) + std::string(kPipeRequestLimit - 55, 'a'),
         PipeRequestError::TooLong, "", "", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedPipeRequest parsed = parsePipeRequest(c.message);
        EXPECT_EQ(parsed.error, c.error);
        // A refused message is judged on its error alone, so the failing cases carry empty values
        // that are never compared.
        if (c.error != PipeRequestError::None) continue;
        EXPECT_EQ(parsed.request.targetAddress, c.address);
        EXPECT_EQ(parsed.request.targetDevice, c.device);
        EXPECT_EQ(parsed.request.timeoutMs, c.timeout);
        EXPECT_EQ(parsed.request.expectedCount, c.count);
        EXPECT_EQ(parsed.request.code, c.code);
        EXPECT_EQ(parsed.request.body, c.body);
    }
}

TEST(PipeRequestParse, ModeFollowsTheTargets) {
    struct Case {
        const char* address;
        const char* device;
        bool direct, internal;
    } cases[] = {
        {"0", "", true, true},
        {"", "0", true, true},
        {"1", "0", true, true},
        {"192.168.1.10:50000", "0", true, false},
        {"0", "DEV01", true, true},
        {"", "", false, false},
        {"", "DEV01", false, false},
        {"192.168.1.10:50000", "", false, false},
    };
    // Per the cases, a target of "0" in either field gives direct mode. Internal holds with
    // address "0", or with device "0" and an address of "" or "1", but not with a connection
    // address.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + "/" + c.device);
        PipeRequest r;
        r.targetAddress = c.address;
        r.targetDevice = c.device;
        EXPECT_EQ(r.directMode(), c.direct);
        EXPECT_EQ(r.internal(), c.internal);
    }
}

TEST(PipeRequestBuild, RoundTripsAndCutsLongTexts) {
    PipeRequest r;
    r.targetAddress = std::string(30, 'a');
    r.targetDevice = "DEV01";
    r.timeoutMs = 5000;
    r.expectedCount = 1;
    r.code = 0;
    // The explicit length keeps the zero byte, which shows the body is not cut at zeros.
    r.body = std::string("\x55\0\x01", 3);
    std::string bytes = buildPipeRequest(r);
    ASSERT_EQ(bytes.size(), kPipeHeaderSize + 3);
    // The 30-byte address is cut to 23 bytes so that byte 23 keeps a terminating zero inside the
    // 24-byte field.
    EXPECT_EQ(bytes[23], '\0');
    PipeRequest back = parsePipeRequest(bytes).request;
    EXPECT_EQ(back.targetAddress, std::string(23, 'a'));
    EXPECT_EQ(back.targetDevice, "DEV01");
    EXPECT_EQ(back.timeoutMs, 5000);
    EXPECT_EQ(back.expectedCount, 1);
    EXPECT_EQ(back.body, r.body);
}

TEST(PipeReply, Layouts) {
    // The source is 15 bytes; the 16th byte is its terminating zero, and the rest of the header up
    // to 56 bytes stays zero.
    std::string reply = buildPipeReply("127.0.0.1:50001", std::string("\x55\xAA\0\x02", 4));
    ASSERT_EQ(reply.size(), kPipeHeaderSize + 4);
    EXPECT_EQ(reply.substr(0, 16), std::string("127.0.0.1:50001\0", 16));
    EXPECT_EQ(reply.substr(16, 40), std::string(40, '\0'));
    auto parsed = parsePipeReply(reply);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->source, "127.0.0.1:50001");
    EXPECT_EQ(parsed->body, std::string("\x55\xAA\0\x02", 4));

    // A list reply has no source. It puts its code 2 little-endian at byte 52 and ends the body
    // with an extra zero byte.
    std::string list = buildPipeListReply(2, "DEV01,1,127.0.0.1:50001,1,2018-10-23 17:50:07;");
    EXPECT_EQ(list.substr(0, 52), std::string(52, '\0'));
    EXPECT_EQ(list.substr(52, 4), std::string("\x02\0\0\0", 4));
    EXPECT_EQ(list.back(), '\0');
    EXPECT_EQ(parsePipeReply(list)->code, 2);

    // The done marker does not parse as a reply.
    EXPECT_FALSE(parsePipeReply(kPipeDone));
}

TEST(PipeDeviceIdUpdate, ParsesLines) {
    struct Case {
        const char* name;
        std::string text;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"one", "192.168.1.10:50000=DEV01", {{"192.168.1.10:50000", "DEV01"}}},
        {"several with CR and blank lines", "a:1=X\r\n\nb:2=Y\n", {{"a:1", "X"}, {"b:2", "Y"}}},
        {"no equals or empty key skipped", "junk\n=Z\nc:3=", {{"c:3", ""}}},
        {"trailing zero", std::string("d:4=W\0", 6), {{"d:4", "W"}}},
        {"empty", "", {}},
    };
    // Lines split at newlines with CR dropped. Blank lines, lines without '=' and lines with an
    // empty key are skipped. An empty value is kept, and a trailing zero byte is not part of the
    // last value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseDeviceIdUpdate(c.text), c.expected);
    }
}

TEST(PipeDeviceList, Entry) {
    // The fields are joined by commas, the flag is written as 1 or 0, and each entry is closed by
    // ';', so entries concatenate into one list text.
    EXPECT_EQ(deviceListEntry("DEV01", "1", "192.168.1.10:50000", true, "2018-10-23 17:50:07"),
              "DEV01,1,192.168.1.10:50000,1,2018-10-23 17:50:07;");
    EXPECT_EQ(deviceListEntry("", "", "10.0.0.1:4000", false, "t"), ",,10.0.0.1:4000,0,t;");
}

}  // namespace
