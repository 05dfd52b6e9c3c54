/*
 * Tests hasLongRepeat, which flags a photo whose runs of one repeated byte exceed a limit, and
 * isDecodablePhoto, which accepts a photo only if it has the expected header and no such run; each
 * test walks a table of cases named in the failure message.
 */
#include "utility/photo/photo_checks.h"

#include <gtest/gtest.h>
#include <string>

#include "tests/support/raw_photo.h"

namespace {

// A raw photo with a run of `length` copies of `byte` at `at`.
std::string withRun(std::size_t at, std::size_t length, char byte) {
    // The replacement must end inside the photo: past the end, replace clips the span it removes
    // but still inserts all `length` bytes, so the photo grows.
    std::string photo = rawPhoto(1);
    photo.replace(at, length, std::string(length, byte));
    return photo;
}

TEST(PhotoChecks, LongRunsOfOneByteMarkAPhotoCorrupt) {
    // The limit counts repeats, not bytes: with limit 10, a run of 12 bytes holds 11 repeats and
    // fails while 11 bytes hold 10 and pass, but 11 leading zeros already count as 11 repeats.
    struct Case {
        const char* what;
        std::string photo;
        int longestRepeat;
        bool corrupt;
    } cases[] = {
        {"a photo as the card gives it", rawPhoto(1), 10, false},
        {"12 equal bytes", withRun(100, 12, 'A'), 10, true},
        {"11 equal bytes", withRun(100, 11, 'A'), 10, false},
        {"12 equal bytes at the very end", withRun(kRawPhotoSize - 12, 12, 'A'), 10, true},
        {"11 leading zeros: the first counts as a repeat of a zero", std::string(11, '\0') + "WLf", 10, true},
        {"10 leading zeros", std::string(10, '\0') + "WLf", 10, false},
        {"a lower limit", withRun(100, 7, 'A'), 5, true},
        {"a higher limit", withRun(100, 12, 'A'), 11, false},
    };
    for (const Case& c : cases) EXPECT_EQ(hasLongRepeat(c.photo, c.longestRepeat), c.corrupt) << c.what;
}

TEST(PhotoChecks, OnlyPhotosWithTheHeaderAndNoLongRunAreDecoded) {
    std::string wrongHeader = rawPhoto(1);
    // Changing the third byte leaves a photo of full size whose header no longer matches.
    wrongHeader[2] = 'F';
    struct Case {
        const char* what;
        std::string photo;
        bool decodable;
    } cases[] = {
        {"header and short runs", rawPhoto(2), true},
        {"header with a run of 12", withRun(3, 12, 'W'), false},
        {"another header", wrongHeader, false},
        {"too short for a header", "WL", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isDecodablePhoto(c.photo, 10), c.decodable) << c.what;
}

}  // namespace
