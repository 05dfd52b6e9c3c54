#include <gtest/gtest.h>

#include "utility/text/charset.h"
#include "utility/text/text_split.h"

namespace {

TEST(Charset, GbkAndUtf8RoundTrip) {
    const std::string gbk = "检测到退出信号";  // compiled to GBK bytes
    const std::string utf8 = "\xE6\xA3\x80\xE6\xB5\x8B\xE5\x88\xB0\xE9\x80\x80\xE5\x87\xBA\xE4\xBF\xA1\xE5\x8F\xB7";
    EXPECT_EQ(gbkToUtf8(gbk), utf8);
    EXPECT_EQ(utf8ToGbk(utf8), gbk);
    EXPECT_EQ(toLocal(toWide(gbk), 1024), gbk);
    EXPECT_EQ(toWide(utf8, LocalCodepage::Utf8), toWide(gbk));
}

TEST(Charset, InvalidInputIsSubstitutedOrRefused) {
    EXPECT_EQ(gbkToUtf8("a\xFF" "b"), "a?b");
    EXPECT_FALSE(convertCharset("a\xFF", "GBK", "UTF-8", InvalidInput::Fail).has_value());
}

TEST(Charset, ToLocalFailsWhenTheBufferIsTooSmall) {
    std::u16string wide = u"abcdef";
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
    EXPECT_EQ(trimText(" \t\r\n\v\f\a\bx y\b\a "), "x y");
    EXPECT_EQ(trimText(" \t "), "");
    EXPECT_EQ(splitText("a;;b;", ";"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(splitText("a;;b;", ";", {false, true}), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(splitText("a:b|c", ":|", {true, false}), (std::vector<std::string>{"a", ":", "b", "|", "c"}));
}

}  // namespace
