/*
 * Checks how the list loaders read an INI file that each test writes into a temporary folder: list
 * sources, per-list conversion maps and the one-time list code. Every test rewrites the file,
 * calls a loader and compares the loader's fields against a table of cases. Sections are layered:
 * [common] holds the URLs and file-list keys, [db] is the base for database keys, and [db<appId>]
 * overrides [db] key by key for its own application only.
 */
#include <cstdio>
#include <gtest/gtest.h>

#include "service/lists/list_settings.h"
#include "tests/support/temp_dir.h"

using namespace tolvane::lists;

namespace {

// The form ConnectionPool::descramble reverses.
std::string scramble(const std::string& text) {
    // Each byte becomes (i*97 + 7 - byte) mod 256, written as two lowercase hex digits, so the
    // output is twice the input's length and depends on position. For example, 's' (115) at
    // position 0 gives 7 - 115, which wraps to 148, written "94".
    std::string hex;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned byte = (static_cast<unsigned>(i) * 97 + 7 - static_cast<unsigned char>(text[i])) & 0xFF;
        char pair[3];
        // The buffer holds the two hex digits plus the terminating NUL.
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

TEST(ListSettings, SourcesPreferTheAppSectionKeyByKey) {
    TempDir dir;
    const std::string config = dir.file("config.ini");
    // [db] holds the plain keys; [db2] overrides sqlwhite, supplies a scrambled whitedb and
    // disables the black list.
    writeFileBytes(config, "[common]\nwhite-url=W\n"
                           "[db]\nenable-white=0\nsqlwhite=S\nwhitedb=plain\nwhitedb2=plain2\nsqlblack=B\n"
                           "[db2]\nsqlwhite=S2\nwhitedb-crypt=" + scramble("secret") + "\nenable-black=0\n");
    // For app 0 only [db] applies; app 2 also reads [db2]. Enable flags that are never set come
    // back as true, while [db]'s enable-white=0 holds for both apps.
    struct Case {
        int appId;
        bool enableWhite, enableWhite2, enableBlack;
        const char *sqlWhite, *whiteDb, *whiteDb2, *sqlBlack;
    } cases[] = {
        {0, false, true, true, "S", "plain", "plain2", "B"},
        // db2 overrides what it names; the scrambled string wins over db's plain one
        {2, false, true, false, "S2", "secret", "plain2", "B"},
    };
    for (const Case& c : cases) {
        const ListSources s = loadListSources(c.appId, config);
        EXPECT_EQ(s.whiteUrl, "W") << c.appId;
        // No section sets a black URL or black database, so both stay empty.
        EXPECT_EQ(s.blackUrl, "") << c.appId;
        EXPECT_EQ(s.enableWhite, c.enableWhite) << c.appId;
        EXPECT_EQ(s.enableWhite2, c.enableWhite2) << c.appId;
        EXPECT_EQ(s.enableBlack, c.enableBlack) << c.appId;
        EXPECT_EQ(s.sqlWhite, c.sqlWhite) << c.appId;
        EXPECT_EQ(s.whiteDb, c.whiteDb) << c.appId;
        EXPECT_EQ(s.whiteDb2, c.whiteDb2) << c.appId;
        EXPECT_EQ(s.sqlBlack, c.sqlBlack) << c.appId;
        EXPECT_EQ(s.blackDb, "") << c.appId;
    }
}

// Installed configurations carry these spellings ("whilte"); each key must
// land in its own map.
TEST(ListSettings, EachConversionKeyFillsItsOwnMap) {
    TempDir dir;
    const std::string config = dir.file("config.ini");
    struct Case {
        const char* section;
        const char* key;
        // A pointer to the map that this case's key is expected to fill.
        ConversionMap ListReloadSettings::*map;
    } cases[] = {
        {"common", "convert-whiltefile", &ListReloadSettings::whiteFile},
        {"common", "convert-netwhiltefile", &ListReloadSettings::whiteNetworkFile},
        {"common", "convert-blackfile", &ListReloadSettings::blackFile},
        {"common", "convert-netblackfile", &ListReloadSettings::blackNetworkFile},
        {"db", "convert-white", &ListReloadSettings::whiteDb},
        {"db", "convert-white2", &ListReloadSettings::whiteDb2},
        {"db", "convert-black", &ListReloadSettings::blackDb},
    };
    // The value "8:1" is expected to parse to a map of length 8 to mode 1.
    const ConversionMap configured{{8, 1}};
    for (const Case& c : cases) {
        // The file is rewritten for each case, so it holds only the key under test.
        writeFileBytes(config, std::string("[") + c.section + "]\n" + c.key + "=8:1\n");
        const ListReloadSettings s = loadListReloadSettings(0, config);
        // Every other map must stay empty, which catches a key being read into the wrong map.
        for (const Case& other : cases)
            EXPECT_EQ(s.*other.map, other.map == c.map ? configured : ConversionMap())
                << c.key << " read into the map of " << other.key;
    }
}

// Sites write the conversions where their list keys live: the file lists'
// in common, all of them in db or the application's db<appId>. Each key is
// looked up in its own section, then db<appId>, then db; the first set wins.
TEST(ListSettings, ConversionKeysAreFoundInTheirOwnSectionOrTheDbSections) {
    TempDir dir;
    const std::string config = dir.file("config.ini");
    struct Key {
        const char* name;
        ConversionMap ListReloadSettings::*map;
        bool readsCommon;
    } keys[] = {
        {"convert-whiltefile", &ListReloadSettings::whiteFile, true},
        {"convert-netwhiltefile", &ListReloadSettings::whiteNetworkFile, true},
        {"convert-blackfile", &ListReloadSettings::blackFile, true},
        {"convert-netblackfile", &ListReloadSettings::blackNetworkFile, true},
        {"convert-white", &ListReloadSettings::whiteDb, false},
        {"convert-white2", &ListReloadSettings::whiteDb2, false},
        {"convert-black", &ListReloadSettings::blackDb, false},
    };
    // The mode each section gives length 8: common 1, db2 2, db 3; 0 for none.
    struct Case {
        // Which sections carry the key, and the mode expected from file-list keys and from
        // database keys.
        bool common, db2, db;
        int appId;
        int fileKeyMode, dbKeyMode;
    } cases[] = {
        {true, false, false, 2, 1, 0},
        {false, true, false, 2, 2, 2},
        {false, true, false, 0, 0, 0},  // another application's section
        {false, false, true, 0, 3, 3},
        {true, true, true, 2, 1, 2},
        {true, false, true, 0, 1, 3},
        {false, true, true, 2, 2, 2},
        {false, true, true, 5, 3, 3},
    };
    // Example: with all three sections present and app 2, file keys take 1 from [common] and
    // database keys take 2 from [db2]. With app 5, [db2] is ignored and [db] gives 3.
    for (const Key& k : keys) {
        for (const Case& c : cases) {
            std::string text;
            if (c.common) text += std::string("[common]\n") + k.name + "=8:1\n";
            if (c.db2) text += std::string("[db2]\n") + k.name + "=8:2\n";
            if (c.db) text += std::string("[db]\n") + k.name + "=8:3\n";
            writeFileBytes(config, text);
            // Database keys never look in [common]: with only [common] set, they expect no mode.
            const int mode = k.readsCommon ? c.fileKeyMode : c.dbKeyMode;
            // Mode 0 stands for "no section set", which must yield an empty map.
            const ConversionMap expected = mode ? ConversionMap{{8, mode}} : ConversionMap();
            EXPECT_EQ(loadListReloadSettings(c.appId, config).*k.map, expected) << "app " << c.appId << ":\n" << text;
        }
    }
}

// The machine code may be as long as the upload reads it (10,239 bytes); the
// one-time list must ask with the same code.
TEST(ListSettings, OneTimeListCodeIsReadAsTheUploadReadsIt) {
    TempDir dir;
    const std::string config = dir.file("config.ini");
    // Codes up to 10,239 bytes are kept whole; a 12,000-byte code is cut to its first 10,239
    // bytes.
    const struct {
        std::size_t length;
        std::size_t read;
    } cases[] = {{8, 8}, {1023, 1023}, {1024, 1024}, {10239, 10239}, {12000, 10239}};
    for (const auto& c : cases) {
        const std::string code(c.length, 'M');
        // The one-time list reads the code from [app2].
        writeFileBytes(config, "[app2]\ncode=" + code + "\n");
        EXPECT_EQ(loadOneTimeListSettings(config).code, code.substr(0, c.read)) << c.length;
    }
}

}  // namespace
