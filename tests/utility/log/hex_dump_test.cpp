/*
 * Tests hexDump. It writes rows of 16 bytes, each with a lower-case address, upper-case hex bytes
 * and the printable characters, with '.' for the rest. A dump over one row starts with a newline,
 * a buffer over 1024 bytes is cut with a closing notice, and a null pointer or negative length
 * gives nothing.
 */
#include "utility/log/hex_dump.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace {

int count(const std::string& text, char c) {
    int n = 0;
    for (char t : text) n += t == c;
    return n;
}

TEST(HexDump, OneFullRow) {
    // A single full row has no leading newline and is followed by a blank line.
    std::string data = "0123456789ABCDE\x01";
    std::string dump = hexDump(data.data(), 16);
    std::regex row("0x[0-9a-f]{8}  30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 01   0123456789ABCDE\\.\n\n");
    EXPECT_TRUE(std::regex_match(dump, row)) << dump;
}

TEST(HexDump, PartialRowIsPaddedAndDumpStartsWithNewline) {
    std::string data(17, 'a');
    data[16] = '\x7f';
    std::string dump = hexDump(data.data(), 17);
    ASSERT_EQ(dump.front(), '\n');
    std::size_t secondRow = dump.find("\n0x", 1);
    ASSERT_NE(secondRow, std::string::npos);
    std::string last = dump.substr(secondRow + 1);
    // address, two blanks, one byte, 45 filler blanks, two blanks, one character
    std::regex row("0x[0-9a-f]{8}  7F " + std::string(45, ' ') + "  \\.\n\n");
    EXPECT_TRUE(std::regex_match(last, row)) << "[" << last << "]";
}

TEST(HexDump, LongBufferIsCutAt1024Bytes) {
    std::string data(2000, 'z');
    std::string dump = hexDump(data.data(), 2000);
    const std::string tail = "length excceed limit, not all content was processed.\n";
    ASSERT_GE(dump.size(), tail.size());
    EXPECT_EQ(dump.substr(dump.size() - tail.size()), tail);
    // 1024 bytes at 16 per row make 64 rows.
    EXPECT_EQ(count(dump, '\n'), 64 + 1);
    EXPECT_NE(dump.front(), '\n');
}

TEST(HexDump, NothingForNullOrNegative) {
    EXPECT_EQ(hexDump(nullptr, 5), "");
    EXPECT_EQ(hexDump("x", -1), "");
    // A zero length is not treated like a negative one: it still gives one newline.
    EXPECT_EQ(hexDump("x", 0), "\n");
}

}  // namespace
