// The area server's cards in memory: their bound from the configuration,
// which card makes room when it is reached, and the text of the state files.

#include "service/antipassback/antiback_card_table.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

#include "service/antipassback/antiback_settings.h"
#include "service/antipassback/antiback_state_format.h"
#include "tests/support/temp_dir.h"

using namespace tolvane::antipassback;

namespace {

// Checks the area server's in-memory card table, its state-file text format and where its bound
// comes from. The table keeps a position and a remaining count per card key. setPosition reports
// whether the card was stored and which key, if any, was evicted to make room. load and
// trimToBound bring file contents in before the bound applies. Eviction picks, among cards without
// rights, the one whose position was written longest ago, and refuses a new card when there is
// none. heldKeys sorts what forEach visits, so the comparisons do not depend on visiting order.
std::vector<std::string> heldKeys(const AntibackCardTable& table) {
    std::vector<std::string> keys;
    table.forEach([&](const std::string& key, std::optional<int>, std::optional<int>) { keys.push_back(key); });
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(AntibackCardTable, FullTableDropsTheOldestPositionFirst) {
    // With a bound of three, the fourth distinct key forces an eviction.
    AntibackCardTable table(3);
    table.setPosition("a", 2);
    table.setPosition("b", 2);
    table.setPosition("c", 1);
    table.setPosition("a", 1);  // a passes again: b is now the oldest

    // The table is full, so storing d evicts b and leaves the order c, a, d.
    AntibackCardTable::Outcome outcome = table.setPosition("d", 2);
    EXPECT_TRUE(outcome.stored);
    EXPECT_EQ(outcome.evicted, "b");
    // With b gone, c is now the oldest and goes next.
    EXPECT_EQ(table.setPosition("e", 2).evicted, "c");
    EXPECT_EQ(heldKeys(table), (std::vector<std::string>{"a", "d", "e"}));
    EXPECT_FALSE(table.position("b"));
    EXPECT_EQ(table.position("a"), 1);
}

// Dropping a card with rights would let a deleted card pass, or give back
// passages: only a card's last passage may be forgotten.
TEST(AntibackCardTable, CardsWithRightsAreNeverDropped) {
    // The cases show that a card may be dropped when it has position 1 or 2 with no count, or
    // position 0 with the count 65535. Position -1, position 3, a limited count, or a count with
    // no position keeps it. Each case fills a table of two with old and newer, so storing newest
    // must evict one of them.
    struct Case {
        const char* what;
        std::optional<int> position, remaining;
        bool mayBeDropped;
    } cases[] = {
        {"passed in", 2, {}, true},
        {"passed out", 1, {}, true},
        {"added, unlimited", 0, 65535, true},
        {"deleted", -1, 0, false},
        {"deleted by hand", -1, {}, false},
        {"anti-passback off", 3, {}, false},
        {"passages left", 2, 5, false},
        {"two counters", {}, 60102, false},
    };
    for (const Case& c : cases) {
        AntibackCardTable table(2);
        if (c.position) table.setPosition("old", *c.position);
        if (c.remaining) table.setRemaining("old", *c.remaining);
        table.setPosition("newer", 2);
        AntibackCardTable::Outcome outcome = table.setPosition("newest", 2);
        EXPECT_TRUE(outcome.stored) << c.what;
        EXPECT_EQ(outcome.evicted, c.mayBeDropped ? std::optional<std::string>("old") : "newer") << c.what;
    }

    // Both held cards have rights, so a new card is refused and nothing is evicted. A card already
    // held still takes a new position.
    AntibackCardTable rightsOnly(2);
    rightsOnly.setPosition("deleted", -1);
    rightsOnly.setRemaining("counted", 7);
    AntibackCardTable::Outcome outcome = rightsOnly.setPosition("new", 2);
    EXPECT_FALSE(outcome.stored);
    EXPECT_FALSE(outcome.evicted);
    EXPECT_EQ(heldKeys(rightsOnly), (std::vector<std::string>{"counted", "deleted"}));
    // Cards held are still written.
    EXPECT_TRUE(rightsOnly.setPosition("deleted", 0).stored);
}

TEST(AntibackCardTable, LoadedCardsBeyondTheBoundAreTrimmedInFileOrder) {
    AntibackCardTable table(3);
    table.load("first", 2, std::nullopt);
    table.load("deleted", -1, std::nullopt);
    table.load("second", 1, std::nullopt);
    table.load("third", 2, std::nullopt);
    // A second load of the same key adds the count to the position already loaded, so the card now
    // has both.
    table.load("first", std::nullopt, 4);  // its count, from the other file: now it has rights
    // Trimming drops cards without rights in load order until the bound holds. Here second goes
    // and third stays.
    table.trimToBound();
    EXPECT_EQ(heldKeys(table), (std::vector<std::string>{"deleted", "first", "third"}));
    EXPECT_EQ(table.remaining("first"), 4);
    // third is now the only held card without rights, so it is the one evicted.
    EXPECT_EQ(table.setPosition("fourth", 2).evicted, "third");
}

TEST(AntibackStateFormat, ReadsTheSectionTheProfileWayAndWritesItBack) {
    // The BOM and the comment line come before any section, and the entry under [other] is
    // skipped. The section name matches with spaces and case ignored, and keys and values are
    // trimmed.
    const std::string text =
        "\xEF\xBB\xBF; kept by the area server\r\n"
        "[other]\r\n0000000001=9\r\n"
        "[ POS ]\r\n"
        " 0000000001 = 2 \r\n"
        "0000000002=-1\r\n"
        "0000000001=1\r\n"   // a second entry: the first wins
        "0000000003=abc\r\n"  // no number: the default
        "no value\r\n"
        "0000000004=3";
    // The third argument is the value used when an entry's value is not a number, as for
    // 0000000003. The line without an equals sign is skipped. The last line is read even though no
    // line end follows it.
    StateFileText parsed = parseStateFile(text, "pos", 0);
    // The line end is taken from the text itself, so a rewrite can keep CR LF.
    EXPECT_EQ(parsed.lineEnd, "\r\n");
    using Entries = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(parsed.entries, (Entries{{"0000000001", 2}, {"0000000002", -1}, {"0000000003", 0}, {"0000000004", 3}}));

    // Writing gives the section header, then each key=value in the given order, each followed by
    // the given line end, the last one included.
    EXPECT_EQ(formatStateFile("remain", {{"0000000001", "5"}, {"171,52719", "60102"}}, "\n"),
              "[remain]\n0000000001=5\n171,52719=60102\n");
    EXPECT_TRUE(parseStateFile("", "pos", 0).entries.empty());
    EXPECT_EQ(parseStateFile("[pos]\n1=2\n", "pos", 0).lineEnd, "\n");
}

TEST(AntibackSettings, CardBoundFromTheConfiguration) {
    struct Case {
        // maxCards falls back to kDefaultMaxCards when the key is missing, zero or negative.
        const char* line;
        std::size_t maxCards;
    } cases[] = {
        {"", AntibackSettings::kDefaultMaxCards},
        {"area-server-max-cards=5\n", 5},
        {"area-server-max-cards=0\n", AntibackSettings::kDefaultMaxCards},
        {"area-server-max-cards=-3\n", AntibackSettings::kDefaultMaxCards},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Each case rewrites the same file whole, so no value carries over from the case before.
        writeFileBytes(dir.file("config.ini"), std::string("[common]\n") + c.line);
        EXPECT_EQ(loadAntibackSettings(dir.file("config.ini")).maxCards, c.maxCards) << c.line;
    }
}

}  // namespace
