/*
 * Tests IniDocument, which is parsed from text, queried with find, edited with set, written back
 * with serialize and checked with refusal before any edit, along with parseIniInt. Lookups fold
 * the case of section and key names, trim blanks, strip surrounding quotes, and take the first
 * match across repeated sections. An edit rewrites one line or inserts lines and keeps the file's
 * line endings. A UTF-8 file is handed out as GBK and written back as UTF-8. A randomized test
 * checks that anything refusal lets through reads back exactly and leaves the other entries alone.
 */
#include "utility/config/ini_document.h"

#include <cctype>
#include <climits>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "utility/text/charset.h"

namespace {

// The sample mixes the cases lookups must handle: CRLF endings, a key before any section, a padded
// mixed-case key, a quoted value, an empty value, a duplicate key, a commented-out key, and
// [common] opened a second time after [net].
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
    // find returns nullopt for an absent key, which is distinct from "" for a key that is present
    // but empty.
    for (const Case& c : cases) EXPECT_EQ(doc.find(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

// Surrounding blanks are skipped, then one optional sign and the leading decimal digits are read
// up to the first non-digit. With no digits the fallback -5 is returned. "0x10" reads the 0 and
// stops at the x, and values out of range clamp to INT_MAX or INT_MIN.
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
    // set matches "COMMON"/"save-type" to the first, mixed-case line and keeps its indent and " =
    // ", but drops the trailing blanks: the 18 characters "  Save-Type =  2  " become "  Save-Type
    // =  5". The later duplicate and the commented line stay as they were.
    expected.replace(expected.find("  Save-Type =  2  "), 18, "  Save-Type =  5");
    EXPECT_EQ(doc.serialize(), expected);
    EXPECT_EQ(doc.find("common", "save-type"), "5");
}

// A new key goes right after the section's last entry, before the blank line that separates it
// from [b].
TEST(IniDocumentEdit, AddsKeyAfterLastEntryOfFirstSection) {
    IniDocument doc = IniDocument::parse("[a]\nx=1\n\n[b]\ny=2\n");
    doc.set("a", "z", "3");
    EXPECT_EQ(doc.serialize(), "[a]\nx=1\nz=3\n\n[b]\ny=2\n");
}

// The text has no final newline, so the last line is first ended with the file's "\r\n", and the
// new section then uses the same ending. An empty document has none to copy and gets "\n".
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
    // Guards that the name differs between the two encodings; otherwise the checks below could not
    // tell a conversion from none.
    ASSERT_NE(gbkName, utf8Name);

    // The same UTF-8 content is tried with and without a byte-order mark, and serialize must keep
    // the mark when there was one.
    for (const std::string& prefix : {std::string(), std::string("\xEF\xBB\xBF")}) {
        IniDocument doc = IniDocument::parse(prefix + "[dev]\nname=" + utf8Name + "\n");
        EXPECT_TRUE(doc.isUtf8());
        EXPECT_EQ(doc.find("dev", "name"), gbkName);
        doc.set("dev", "alias", gbkName);
        EXPECT_EQ(doc.serialize(), prefix + "[dev]\nname=" + utf8Name + "\nalias=" + utf8Name + "\n");
    }

    IniDocument gbk = IniDocument::parse("[dev]\nname=" + gbkName + "\n");
    // A GBK file is not detected as UTF-8, and its values come back unchanged.
    EXPECT_FALSE(gbk.isUtf8());
    EXPECT_EQ(gbk.find("dev", "name"), gbkName);
}

// ASCII case folding, used to skip the known entry that a trial itself overwrote, since names fold
// case.
bool foldedEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Whatever a caller (or a datagram, through a caller) hands the writer either
// reads back exactly, leaving every other entry as it was, or is refused.
TEST(IniDocumentEdit, AnyEntryRoundTripsOrIsRefused) {
    // The pieces include the characters that carry INI structure, whitespace, NUL, quotes and high
    // bytes, so random texts often hit refusal.
    const std::vector<std::string> pieces = {"a", "B", "=", "[", "]", ";", " ", "\t", "\r", "\n", std::string(1, '\0'),
                                             "\"", "'", "\xB0\xA1", "\xFF", "#", "x y"};
    struct Known {
        const char* section;
        const char* key;
    } known[] = {{"common", "save-type"}, {"common", "quoted"}, {"common", "late"}, {"net", "port"}};
    // A second sample with an extra non-ASCII section and key runs the same trials on other input.
    const std::string utf8Sample = std::string(kSample) + "[\xE5\x90\x8D]\r\n\xE9\x94\xAE=\xE5\x80\xBC\r\n";
    // A fixed seed keeps every run's trials the same.
    std::mt19937 random(20261212);
    auto text = [&] {
        std::string t;
        for (int n = static_cast<int>(random() % 4); n >= 0; --n) t += pieces[random() % pieces.size()];
        return t;
    };
    int written = 0, refused = 0;
    for (const std::string& sample : {std::string(kSample), utf8Sample}) {
        const IniDocument original = IniDocument::parse(sample);
        for (int trial = 0; trial < 3000; ++trial) {
            // Roughly one trial in three targets "common", so writes often land on existing
            // entries, including the known ones.
            const std::string section = random() % 3 ? text() : "common", key = text(), value = text();
            if (original.refusal(section, key, value)) {
                ++refused;
                continue;
            }
            ++written;
            // Each trial edits a copy, so every trial starts from the unedited document.
            IniDocument edited = original;
            edited.set(section, key, value);
            // The result is reparsed from serialized text, so the checks see what a later reader
            // of the file would see.
            const IniDocument reread = IniDocument::parse(edited.serialize());
            ASSERT_EQ(reread.find(section, key), value) << "[" << section << "] " << key << "=" << value;
            for (const Known& k : known) {
                if (foldedEqual(k.section, section) && foldedEqual(k.key, key)) continue;
                ASSERT_EQ(reread.find(k.section, k.key), original.find(k.section, k.key))
                    << "[" << section << "] " << key << "=" << value << " changed " << k.section << "/" << k.key;
            }
        }
    }
    // Both counts must exceed 100, so the generator really exercises both the refused and the
    // written path.
    EXPECT_GT(written, 100);
    EXPECT_GT(refused, 100);
}

// A line break could inject a section such as [db0]. Leading blanks and quotes are refused because
// trimming and unquoting on read would not give the same value back.
TEST(IniDocumentEdit, RefusesWhatWouldChangeTheFileStructure) {
    const IniDocument doc = IniDocument::parse(kSample);
    struct Case {
        const char* what;
        std::string section, key, value;
        bool refused;
    } cases[] = {
        {"a plain entry", "app2", "globalIds", "DEV1;DEV2;", false},
        {"a new section", "db0", "dbstr", "Driver=SQLite3;Database=x.db", false},
        {"line break in the value", "app2", "globalIds", "INJ\n[db0]\ndbstr=elsewhere", true},
        {"carriage return", "app2", "globalIds", "A\rB", true},
        {"NUL", "app2", "globalIds", std::string("A\0B", 3), true},
        {"line break in the key", "app2", "k\nx", "1", true},
        {"= in the key", "app2", "a=b", "1", true},
        {"key that opens a section", "app2", "[db0]", "1", true},
        {"key that is a comment", "app2", ";k", "1", true},
        {"] in the section", "a]b", "k", "1", true},
        {"blanks around the value", "app2", "k", " 1", true},
        {"a quoted value", "app2", "k", "\"1\"", true},
    };
    for (const Case& c : cases) EXPECT_EQ(doc.refusal(c.section, c.key, c.value).has_value(), c.refused) << c.what;
}

}  // namespace
