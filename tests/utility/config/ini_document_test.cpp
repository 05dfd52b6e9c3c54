#include "utility/config/ini_document.h"

#include <climits>
#include <gtest/gtest.h>

#include "utility/text/charset.h"

namespace {

const char* const kSample =
    "; settings\r\n"
    "orphan=before any section\r\n"
    "[Common]\r\n"
    "  Save-Type =  2  \r\n"
    "quoted=\"  spaced  \"\r\n"
    "empty=\r\n"
    "save-type=3\r\n"
    ";save-type=9\r\n"
    "\r\n"
    "[net]\r\n"
    "port=50001\r\n"
    "[common]\r\n"
    "late=only in second\r\n";

TEST(IniDocumentLookup, FollowsPrivateProfileRules) {
    IniDocument doc = IniDocument::parse(kSample);
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    } cases[] = {
        {"common", "save-type", "2"},           // first match wins, names fold case, blanks trimmed
        {"COMMON", "SAVE-TYPE", "2"},
        {"common", "quoted", "  spaced  "},     // surrounding quotes removed
        {"common", "empty", ""},
        {"common", "late", "only in second"},   // a repeated section still counts
        {"net", "port", "50001"},
        {"net", "save-type", std::nullopt},
        {"", "orphan", std::nullopt},           // lines before any section belong to none
        {"missing", "port", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(doc.find(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST(IniInteger, ParsesLeadingDigitsWithSign) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"42", 42},     {"-1", -1},      {"+7", 7},        {"  12  ", 12},   {"12abc", 12},
        {"007", 7},     {"abc", -5},     {"", -5},         {"-", -5},        {"--3", -5},
        {"- 3", -5},    {"0x10", 0},     {"99999999999", INT_MAX},            {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(parseIniInt(c.text, -5), c.expected) << "'" << c.text << "'";
}

TEST(IniDocumentEdit, KeepsEveryOtherLineAsItWas) {
    IniDocument doc = IniDocument::parse(kSample);
    doc.set("COMMON", "save-type", "5");
    std::string expected = kSample;
    expected.replace(expected.find("  Save-Type =  2  "), 18, "  Save-Type =  5");
    EXPECT_EQ(doc.serialize(), expected);
    EXPECT_EQ(doc.find("common", "save-type"), "5");
}

TEST(IniDocumentEdit, AddsKeyAfterLastEntryOfFirstSection) {
    IniDocument doc = IniDocument::parse("[a]\nx=1\n\n[b]\ny=2\n");
    doc.set("a", "z", "3");
    EXPECT_EQ(doc.serialize(), "[a]\nx=1\nz=3\n\n[b]\ny=2\n");
}

TEST(IniDocumentEdit, AppendsMissingSectionWithTheFilesLineEnding) {
    IniDocument doc = IniDocument::parse("[a]\r\nx=1");
    doc.set("net", "package-sequence", "10");
    EXPECT_EQ(doc.serialize(), "[a]\r\nx=1\r\n[net]\r\npackage-sequence=10\r\n");

    IniDocument empty = IniDocument::parse("");
    empty.set("net", "port", "1");
    EXPECT_EQ(empty.serialize(), "[net]\nport=1\n");
}

TEST(IniDocumentEncoding, Utf8FileIsReadAsGbkAndWrittenBackAsUtf8) {
    const std::string gbkName = "门禁一号";
    const std::string utf8Name = gbkToUtf8(gbkName);
    ASSERT_NE(gbkName, utf8Name);

    for (const std::string& prefix : {std::string(), std::string("\xEF\xBB\xBF")}) {
        IniDocument doc = IniDocument::parse(prefix + "[dev]\nname=" + utf8Name + "\n");
        EXPECT_TRUE(doc.isUtf8());
        EXPECT_EQ(doc.find("dev", "name"), gbkName);
        doc.set("dev", "alias", gbkName);
        EXPECT_EQ(doc.serialize(), prefix + "[dev]\nname=" + utf8Name + "\nalias=" + utf8Name + "\n");
    }

    IniDocument gbk = IniDocument::parse("[dev]\nname=" + gbkName + "\n");
    EXPECT_FALSE(gbk.isUtf8());
    EXPECT_EQ(gbk.find("dev", "name"), gbkName);
}

}  // namespace
