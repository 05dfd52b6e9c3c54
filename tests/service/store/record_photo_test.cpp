// The photo stored with a record: converted to JPEG, cut to the limit, and
// only ever read from img/.

#include "service/store/record_photo.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/run_folder.h"

using namespace tolvane::store;

namespace {

namespace fs = std::filesystem;

TEST(StoredPhoto, IsConvertedCutAndNamedSafely) {
    RunFolder run;
    fs::create_directory("img");
    EXPECT_EQ(storedPhotoBytes("../secret", true, true), "");
    EXPECT_EQ(storedPhotoBytes("nobody", true, true), "");

    writeFileBytes("img/big.wlt", std::string(200000, 'w'));
    EXPECT_EQ(storedPhotoBytes("big", false, true).size(), kStoredPhotoLimit);

    // a tiny 24-bit BMP, 2x2 pixels
    std::string bmp = "BM";
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    bmp += le32(54 + 16) + le32(0) + le32(54) + le32(40) + le32(2) + le32(2) + le16(1) + le16(24) + le32(0) +
           le32(16) + le32(2835) + le32(2835) + le32(0) + le32(0);
    bmp += std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00", 8) + std::string("\x00\x00\xFF\xFF\xFF\xFF\x00\x00", 8);
    writeFileBytes("img/p.bmp", bmp);
    std::string jpeg = storedPhotoBytes("p", true, true);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << "a JPEG";
    EXPECT_TRUE(fs::exists("img/p.jpg"));
    EXPECT_EQ(storedPhotoBytes("p", true, false), bmp);
}

}  // namespace
