/*
 * Checks the planning side of the photo watcher without files or processes: the whole-name pattern
 * matcher, the step chosen for each listed entry, and the naming and sweep of hidden working
 * copies. Listings are built as ListedEntry values (name, a flag, a size) and passed to
 * planWatchPass together with a callback that answers whether the decoder is available. That
 * callback is the only outside input, so the tests can count how often it is asked.
 */
#include <gtest/gtest.h>

#include <optional>

#include "photo-watcher/name_pattern.h"
#include "photo-watcher/watch_plan.h"

namespace {

struct PatternCase {
    const char* pattern;
    const char* name;
    bool matches;
};

// These cases show the rules: "*" may match an empty run (".wlt" passes), "?" takes exactly one
// character, the pattern must cover the whole name ("a*" refuses "ba"), and an empty pattern
// matches only an empty name.
TEST(NamePattern, MatchesTheWholeNameCaseSensitively) {
    const PatternCase cases[] = {
        {"*.wlt", "123__.wlt", true},
        {"*.wlt", "123__.WLT", false},
        {"*.wlt", "123__.wlt.bak", false},
        {"*.wlt", "x123__.wlt", true},
        {"*.wlt", ".wlt", true},
        {"*.wlt", "wlt", false},
        {"*.wlt", "a.wlt.wlt", true},
        {"**.wlt", "123__.wlt", true},
        {"**.wlt", "123__.wlt.bak", false},
        {"a**b", "ab", true},
        {"a**b", "axyb", true},
        {"?.wlt", "1.wlt", true},
        {"?.wlt", "12.wlt", false},
        {"?.wlt", ".wlt", false},
        {"1?3", "1x3", true},
        {"???", "ab", false},
        {"*?", "", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"*a*b", "xaybzb", true},
        {"*a*b", "xaybzc", false},
        {"a*", "ba", false},
    };
    for (const PatternCase& c : cases)
        EXPECT_EQ(matchesNamePattern(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

struct StepCase {
    ListedEntry entry;
    bool decoderAvailable;
    std::optional<PhotoStep> step;  // nothing: not handled at all
};

// Among these sizes only 1024 leads to Decode, while 1020, 1025, 0 and -1 all lead to Delete. With
// no decoder, both a good and a bad size give Leave, so nothing is deleted then. Directories,
// hidden names, other cases and other extensions are not planned at all.
TEST(WatchPlan, ChoosesAStepForEachPhotoOfTheListing) {
    const StepCase cases[] = {
        {{"123__.wlt", false, 1024}, true, PhotoStep::Decode},
        {{"123__.wlt", false, 1020}, true, PhotoStep::Delete},
        {{"123__.wlt", false, 1025}, true, PhotoStep::Delete},
        {{"123__.wlt", false, 0}, true, PhotoStep::Delete},
        {{"123__.wlt", false, -1}, true, PhotoStep::Delete},
        {{"123__.wlt", false, 1024}, false, PhotoStep::Leave},
        {{"123__.wlt", false, 1020}, false, PhotoStep::Leave},
        {{"x.wlt", true, 4096}, true, std::nullopt},
        {{".hidden.wlt", false, 1024}, true, std::nullopt},
        {{"123__.WLT", false, 1024}, true, std::nullopt},
        {{"123__.wlt.bak", false, 1024}, true, std::nullopt},
        {{"123__.bmp", false, 38862}, true, std::nullopt},
    };
    for (const StepCase& c : cases) {
        // Each case is a one-entry listing, so the plan's size alone shows whether the entry was
        // taken.
        const auto plan = planWatchPass({c.entry}, [&] { return c.decoderAvailable; });
        SCOPED_TRACE(c.entry.name + " " + std::to_string(c.entry.size));
        if (!c.step) {
            EXPECT_TRUE(plan.empty());
            continue;
        }
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0].name, c.entry.name);
        EXPECT_EQ(plan[0].step, *c.step);
    }
}

TEST(WatchPlan, KeepsListingOrderAndAsksForTheDecoderOnlyWhenThereIsAPhoto) {
    int asked = 0;
    auto available = [&] {
        ++asked;
        return true;
    };
    // Neither entry is a photo, so a count of zero shows that the availability callback is skipped
    // for such a listing.
    EXPECT_TRUE(planWatchPass({{"config.ini", false, 60}, {"x.wlt", true, 4096}}, available).empty());
    EXPECT_EQ(asked, 0);

    // The non-photo in the middle is dropped, and the photos keep their listing order even though
    // "1__.wlt" sorts first.
    const auto plan = planWatchPass({{"2__.wlt", false, 1024}, {"tolpix.pid", false, 4}, {"1__.wlt", false, 7}},
                                    available);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].name, "2__.wlt");
    EXPECT_EQ(plan[1].name, "1__.wlt");
}

// The decoder works on a hidden copy: the copy and its bitmap must stay out
// of the listing, differ from pass to pass and be swept up after a crash.
TEST(WatchPlan, HiddenCopiesAreNeitherHandledNorLeftBehind) {
    // The copy still matches the photo pattern and ends in ".wlt", so it is the planner, not the
    // pattern, that keeps it out of the plan.
    const std::string copy = hiddenPhotoName("123__.wlt", 7);
    const std::string copyBitmap = bitmapNameOf(copy);
    EXPECT_TRUE(matchesNamePattern(kPhotoPattern, copy));
    EXPECT_EQ(copy.substr(copy.size() - 4), ".wlt");
    EXPECT_TRUE(planWatchPass({{copy, false, 1024}}, [] { return true; }).empty());
    EXPECT_NE(copy, hiddenPhotoName("123__.wlt", 8));
    EXPECT_EQ(copyBitmap[0], '.');
    EXPECT_EQ(bitmapNameOf("123__.wlt"), "123__.bmp");

    const std::vector<ListedEntry> listing = {
        {copy, false, 1024},        {copyBitmap, false, 38862},   {copy + ".tmpAb12Cd", false, 0},
        {".hidden.wlt", false, 1024}, {"123__.wlt", false, 1024}, {".tolpix-dir", true, 4096},
    };
    // Only the copy, its bitmap and the copy's temporary file count as leftovers, in listing
    // order, while ".hidden.wlt", the real photo and the ".tolpix-dir" directory are not.
    EXPECT_EQ(leftoverTemporaries(listing), (std::vector<std::string>{copy, copyBitmap, copy + ".tmpAb12Cd"}));
}

}  // namespace
