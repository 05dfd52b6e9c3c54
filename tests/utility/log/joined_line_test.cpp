#include "utility/log/joined_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a joined message keeps: enough for the log to cut it as it would cut
// the whole, whatever piece reaches the limit.
TEST(JoinedLine, KeepsWhatTheLogNeeds) {
    const std::string nearlyFull(kLogMessageLimit - 3, 'a');
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::string kept;
    } cases[] = {
        {"short pieces", {"x=", "1", "", ",y=2\n"}, "x=1,y=2\n"},
        {"a piece that ends at the limit", {nearlyFull, "bcd", "e"}, nearlyFull + "bcd"},
        {"a piece across the limit", {nearlyFull, "bcdef"}, nearlyFull + "bcd"},
        {"one piece over the limit", {std::string(kLogMessageLimit + 5, 'z')}, std::string(kLogMessageLimit, 'z')},
    };
    for (const Case& c : cases) {
        JoinedLine line;
        for (const std::string& piece : c.pieces) line.add(piece);
        EXPECT_EQ(line.text(), c.kept) << c.what;
    }
}

TEST(JoinedLine, TextsEndAtAZeroByte) {
    JoinedLine line;
    line.addText(std::string("ab\0cd", 5)).add("|").addText(std::string(1, '\0')).add("|").addText("ef");
    EXPECT_EQ(line.text(), "ab||ef");
    EXPECT_FALSE(line.holdsZero());
}

// Texts kept whole leave the check to the caller: the line tells whether it
// must be joined again with the texts cut.
TEST(JoinedLine, TextsKeptWholeTellWhetherTheLineHoldsAZero) {
    const struct {
        std::string text;
        bool holdsZero;
    } cases[] = {{"plain", false}, {std::string("ab\0cd", 5), true}, {std::string(1, '\0'), true}, {"", false}};
    for (const auto& c : cases) {
        JoinedLine line(JoinedLine::TextsWhole);
        line.add("x=").addText(c.text).add("\n");
        EXPECT_EQ(line.text(), "x=" + c.text + "\n");
        EXPECT_EQ(line.holdsZero(), c.holdsZero) << c.text.size();
    }
}

}  // namespace
