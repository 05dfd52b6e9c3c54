/*
 * Checks the GBK and UTF-8 conversions and validation, trimming and splitting, and printf-style
 * text templates. Templates are checked with isSafeTextTemplate before fillTextTemplate fills
 * them. The filled results are compared with snprintf on the same arguments.
 */
#include <cstdio>
#include <gtest/gtest.h>

#include "utility/text/charset.h"
#include "utility/text/text_split.h"
#include "utility/text/text_template.h"

namespace {

TEST(Charset, GbkAndUtf8RoundTrip) {
    const std::string gbk = "检测到退出信号";  // compiled to GBK bytes
    const std::string utf8 = "\xE6\xA3\x80\xE6\xB5\x8B\xE5\x88\xB0\xE9\x80\x80\xE5\x87\xBA\xE4\xBF\xA1\xE5\x8F\xB7";
    EXPECT_EQ(gbkToUtf8(gbk), utf8);
    EXPECT_EQ(utf8ToGbk(utf8), gbk);
    // toLocal takes a buffer size, and 1024 bytes hold the whole text.
    EXPECT_EQ(toLocal(toWide(gbk), 1024), gbk);
    // Decoding the UTF-8 bytes as UTF-8 gives the same wide text as decoding the GBK bytes by
    // default.
    EXPECT_EQ(toWide(utf8, LocalCodepage::Utf8), toWide(gbk));
}

TEST(Charset, InvalidInputIsSubstitutedOrRefused) {
    // By default a byte that is not GBK becomes a question mark; with InvalidInput::Fail nothing
    // is returned.
    EXPECT_EQ(gbkToUtf8("a\xFF" "b"), "a?b");
    EXPECT_FALSE(convertCharset("a\xFF", "GBK", "UTF-8", InvalidInput::Fail).has_value());
}

TEST(Charset, ToLocalFailsWhenTheBufferIsTooSmall) {
    std::u16string wide = u"abcdef";
    // Six characters need a seventh byte for the terminator, so a size of 6 gives an empty result.
    EXPECT_EQ(toLocal(wide, 7), "abcdef");
    EXPECT_EQ(toLocal(wide, 6), "");
    // a lone surrogate cannot be converted
    EXPECT_EQ(toLocal(std::u16string(1, char16_t(0xD800)), 100), "");
}

TEST(Charset, Utf8Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"plain", true},        {"\xE4\xBD\xA0", true}, {"\xE4\xBD", false},   {"\xC0\x80", false},
        {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xBD\xA0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
}

TEST(TextSplit, TrimAndSplit) {
    // The default set also removes \a and \b, besides the usual whitespace.
    EXPECT_EQ(trimText(" \t\r\n\v\f\a\bx y\b\a "), "x y");
    EXPECT_EQ(trimText(" \t "), "");
    // Each character of the separator text splits on its own. By default empty pieces are dropped,
    // and the option pairs either keep them or return the separators as pieces, as the expected
    // vectors show.
    EXPECT_EQ(splitText("a;;b;", ";"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(splitText("a;;b;", ";", {false, true}), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(splitText("a:b|c", ":|", {true, false}), (std::vector<std::string>{"a", ":", "b", "|", "c"}));
}

// The default blanks and the line blanks; GBK text at the edges is never cut,
// whatever its bytes, and the double-byte blank A1 A1 is text.
TEST(TextSplit, TrimRemovesOnlyItsBlanksFromTheEnds) {
    struct Case {
        std::string text;
        std::string_view blanks;
        std::string trimmed;
    } cases[] = {
        {"", kTrimCharacters, ""},
        {"\v\f\a\b", kTrimCharacters, ""},
        {" a \t b\r\n", kTrimCharacters, "a \t b"},
        {"\bid\a", kTrimCharacters, "id"},
        {"\bid\a", kLineBlanks, "\bid\a"},
        {"\r\n\t id \r\n", kLineBlanks, "id"},
        {"\x7F" "id", kTrimCharacters, "\x7F" "id"},
        {" \xD6\xD0\xCE\xC4 ", kTrimCharacters, "\xD6\xD0\xCE\xC4"},
        {"\xA1\xA1\xD6\xD0\xA1\xA1", kTrimCharacters, "\xA1\xA1\xD6\xD0\xA1\xA1"},
        {"\x81\x40\t", kTrimCharacters, "\x81\x40"},
    };
    // kLineBlanks leaves \a and \b in place, 0x7F is never a blank, and trimmedView must agree
    // with trimText for every case.
    for (const Case& c : cases) {
        EXPECT_EQ(trimText(c.text, c.blanks), c.trimmed) << testing::PrintToString(c.text);
        EXPECT_EQ(trimmedView(c.text, c.blanks), c.trimmed) << testing::PrintToString(c.text);
    }
}

// Sites write their templates for printf, so anything printf does with a
// string is accepted and filled the same way; everything else is refused.
TEST(TextTemplate, StringConversionsAreAcceptedAndTheRestRefused) {
    struct Case {
        const char* format;
        bool safe;  // with two texts
    } cases[] = {
        {"", true},
        {"%s%s", true},
        {"%%d%%", true},
        {"%-10s", true},
        {"%.8s", true},
        {"%10.3s|%-4.1s", true},
        {"% #+0-5s", true},
        {"%.s", true},
        {"%2147483647s", true},
        {"%.2147483647s", true},
        {"%s%s%s", false},
        {"%-3s%.2s%5s", false},
        {"%d", false},
        {"%s%n", false},
        {"%*s", false},
        {"%.*s", false},
        {"%5*s", false},
        {"%ls", false},
        {"%hs", false},
        {"%1$s", false},
        {"%5%", false},
        {"%-", false},
        {"%5", false},
        {"%.3", false},
        {"%", false},
        {"abc%", false},
        {"%S", false},
        {"%c", false},
        {"%5.2d", false},
        {"%2147483648s", false},
        {"%.2147483648s", false},
    };
    // Only %s with flags, a width and a precision that fit an int are allowed, up to the two texts
    // given. 2147483647 passes and 2147483648 is refused, and a third %s is too many. Star widths,
    // length modifiers, positions and %n are refused.
    for (const Case& c : cases) EXPECT_EQ(isSafeTextTemplate(c.format, 2), c.safe) << c.format;
}

TEST(TextTemplate, FillPadsAndCutsAsPrintf) {
    const std::string first = "abcdef", second = "张三";  // GBK: two bytes a character
    struct Case {
        const char* format;
        std::string filled;
    } cases[] = {
        {"a%sb%%c%s", "aabcdefb%c张三"},
        {"[%-10s]", "[abcdef    ]"},
        {"[%10s]", "[    abcdef]"},
        {"[%.8s][%.3s]", "[abcdef][张\xC8]"},
        {"[%.0s][%.s]", "[][]"},
        {"[%8.2s][%-4.2s]", "[      ab][张  ]"},
        {"[%07s][%+5s]", "[ abcdef][ 张三]"},
        {"[% 7s][%#5s]", "[ abcdef][ 张三]"},
        {"[%-07s][%0-6s]", "[abcdef ][张三  ]"},
        {"[%3s][%4s]", "[abcdef][张三]"},
        {"%%%s", "%abcdef"},
    };
    for (const Case& c : cases) {
        // Each format must pass the check before it is handed to snprintf.
        ASSERT_TRUE(isSafeTextTemplate(c.format, 2)) << c.format;
        char viaPrintf[256];
        std::snprintf(viaPrintf, sizeof viaPrintf, c.format, first.c_str(), second.c_str());
        // Widths and precisions count bytes. %.3s cuts the four-byte 张三 after three bytes, and %4s
        // adds no padding to it. The 0, +, # and space flags change nothing for strings.
        EXPECT_EQ(fillTextTemplate(c.format, {first, second}), c.filled) << c.format;
        EXPECT_EQ(fillTextTemplate(c.format, {first, second}), viaPrintf) << c.format;
    }
}

}  // namespace
