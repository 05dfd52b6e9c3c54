// The photo stored with a record: converted to JPEG, cut to the limit, and
// only ever read from img/; the decoded photos the console serves by name.

#include "service/store/record_photo.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/run_folder.h"
#include "tests/support/tiny_bitmap.h"

using namespace tolvane::store;

namespace {

namespace fs = std::filesystem;

// The photo lookup turns away a name that climbs out of img/ and a card number with no file,
// giving an empty string for both. A raw .wlt file is returned cut to kStoredPhotoLimit bytes,
// here from 200000.
TEST(StoredPhoto, IsConvertedCutAndNamedSafely) {
    RunFolder run;
    fs::create_directory("img");
    EXPECT_EQ(storedPhotoBytes("../secret", true, true), "");
    EXPECT_EQ(storedPhotoBytes("nobody", true, true), "");

    writeFileBytes("img/big.wlt", std::string(200000, 'w'));
    EXPECT_EQ(storedPhotoBytes("big", false, true).size(), kStoredPhotoLimit);

    const std::string bmp = tinyBitmap();
    writeFileBytes("img/p.bmp", bmp);
    // With both flags set, the bitmap comes back as JPEG bytes that start with the FF D8 marker,
    // and the JPEG is also left in img/. With the last flag false, the original bitmap bytes come
    // back even though p.jpg now exists.
    std::string jpeg = storedPhotoBytes("p", true, true);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << "a JPEG";
    EXPECT_TRUE(fs::exists("img/p.jpg"));
    EXPECT_EQ(storedPhotoBytes("p", true, false), bmp);
}

// A decoded photo is named only when img/ holds its bitmap or an earlier JPEG. An undecoded .wlt,
// a bitmap that exists only in bmp/, a missing file, a path climb, a dotted number or a
// 33-character number all give an empty name.
TEST(DecodedPhoto, IsNamedOnlyWhenDecodedAndServedOnlyFromImgAsJpeg) {
    RunFolder run;
    fs::create_directory("img");
    fs::create_directory("bmp");
    const std::string number = "11010119900307123X";
    writeFileBytes("img/" + number + ".bmp", tinyBitmap());
    writeFileBytes("img/raw.wlt", "WLf");                  // kept undecoded: no picture to show
    writeFileBytes("img/made.jpg", "\xFF\xD8 made earlier");  // a JPEG whose bitmap is gone
    writeFileBytes("bmp/other.bmp", tinyBitmap());          // the second copy is not served
    writeFileBytes("secret.jpg", "\xFF\xD8 secret");

    const struct {
        std::string number;
        std::string name;
    } named[] = {
        {number, number + ".jpg"}, {"made", "made.jpg"}, {"raw", ""}, {"other", ""}, {"nobody", ""},
        {"../secret", ""}, {"a.b", ""}, {std::string(33, '1'), ""},
    };
    for (const auto& c : named) EXPECT_EQ(decodedPhotoName(c.number), c.name) << c.number;

    // The name built from the bitmap serves converted JPEG bytes, while made.jpg, whose bitmap is
    // gone, is served exactly as stored.
    const std::optional<std::string> jpeg = decodedPhotoJpeg(number + ".jpg");
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8") << "a JPEG, not the bitmap";
    EXPECT_EQ(decodedPhotoJpeg("made.jpg"), "\xFF\xD8 made earlier");

    const struct {
        const char* name;
        bool wellFormed;
    } refused[] = {
        {"../secret.jpg", false}, {"img/made.jpg", false}, {"..jpg", false}, {".jpg", false},
        {"made.JPG", false},      {"made.jpg.jpg", false}, {"made.bmp", false}, {"made", false},
        {"made .jpg", false},     {"raw.jpg", true},       {"other.jpg", true}, {"nobody.jpg", true},
    };
    // isDecodedPhotoName checks only the shape: a plain name with no dot, slash or space, followed
    // by a lower-case .jpg. raw, other and nobody pass that check, yet nothing is served for them
    // because img/ holds no decoded photo under those names.
    for (const auto& c : refused) {
        EXPECT_EQ(isDecodedPhotoName(c.name), c.wellFormed) << c.name;
        EXPECT_FALSE(decodedPhotoJpeg(c.name)) << c.name;
    }
    EXPECT_TRUE(isDecodedPhotoName(number + ".jpg"));
    // The 18-character number passes the shape check and 33 ones do not, so the length limit lies
    // between those two sizes.
    EXPECT_FALSE(isDecodedPhotoName(std::string(33, '1') + ".jpg"));
}

}  // namespace
