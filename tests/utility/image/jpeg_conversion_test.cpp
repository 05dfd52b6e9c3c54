#include "utility/image/jpeg_conversion.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/raw_photo.h"
#include "utility/vendor/photo_decoder.h"

namespace {

namespace fs = std::filesystem;

bool wholeJpeg(const std::string& bytes) {
    return bytes.size() > 4 && bytes.compare(0, 2, "\xFF\xD8") == 0 && bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") == 0;
}

// A photo as the decoder leaves it: `dir`/p.bmp, decoded from p.wlt.
bool decodePhoto(TempDir& dir) {
    writeFileBytes(dir.file("p.wlt"), rawPhoto(1));
    PhotoDecoderSettings settings;
    settings.libraryPath = STAND_IN_DECODER;
    PhotoDecoder decoder(settings);
    auto lock = decoder.lock();
    return decoder.decode(dir.file("p.wlt"), 1) == 1;
}

// Two swipes of one card convert its photo at the same time, while the
// identity post reads it: every read sees a whole JPEG or none.
TEST(JpegConversion, ConcurrentWritersOfOneJpegNeverTearIt) {
    TempDir dir;
    ASSERT_TRUE(decodePhoto(dir));
    const std::string bmp = dir.file("p.bmp");
    const std::string jpeg = dir.file("p.jpg");

    std::atomic<bool> writing{true};
    std::atomic<int> torn{0}, failed{0};
    std::thread reader([&] {
        while (writing) {
            const std::string bytes = readFileBytes(jpeg);
            if (!bytes.empty() && !wholeJpeg(bytes)) ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&] {
            for (int i = 0; i < 30; ++i)
                if (!convertBmpToJpeg(bmp, jpeg)) ++failed;
        });
    for (std::thread& t : writers) t.join();
    writing = false;
    reader.join();

    EXPECT_EQ(failed, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_TRUE(wholeJpeg(readFileBytes(jpeg)));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"p.bmp", "p.jpg", "p.wlt"})) << "no temporary file stays";
}

// The JPEG goes with the newest bitmap: a card read again brings a new
// photo, and the JPEG made from the old one must not be used for it.
TEST(JpegConversion, TheJpegFollowsItsNewestBitmap) {
    const std::string kOld = "an old JPEG";  // not what a conversion writes
    struct Case {
        const char* what;
        const char* bitmap;               // "photo", "junk" or nullptr
        std::optional<int> jpegAgeSeconds;  // older than the bitmap; none: no JPEG
        bool usable;
        bool converted;
    } cases[] = {
        {"no JPEG yet", "photo", std::nullopt, true, true},
        {"a JPEG older than its bitmap", "photo", 60, true, true},
        {"a JPEG as old as its bitmap", "photo", 0, true, false},
        {"a JPEG newer than its bitmap", "photo", -60, true, false},
        {"a JPEG without a bitmap", nullptr, 0, true, false},
        {"neither", nullptr, std::nullopt, false, false},
        {"a newer bitmap that does not convert", "junk", 60, false, false},
    };
    TempDir source;
    ASSERT_TRUE(decodePhoto(source));
    const std::string photo = readFileBytes(source.file("p.bmp"));
    const auto bitmapTime = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const Case& c : cases) {
        TempDir dir;
        const std::string bmp = dir.file("p.bmp"), jpeg = dir.file("p.jpg");
        if (c.bitmap) {
            writeFileBytes(bmp, std::string(c.bitmap) == "photo" ? photo : "BM not a bitmap");
            fs::last_write_time(bmp, bitmapTime);
        }
        if (c.jpegAgeSeconds) {
            writeFileBytes(jpeg, kOld);
            fs::last_write_time(jpeg, bitmapTime - std::chrono::seconds(*c.jpegAgeSeconds));
        }
        EXPECT_EQ(jpegOfBitmap(bmp, jpeg), c.usable) << c.what;
        const std::string now = readFileBytes(jpeg);
        if (c.converted)
            EXPECT_TRUE(wholeJpeg(now)) << c.what;
        else
            EXPECT_EQ(now, c.jpegAgeSeconds ? kOld : "") << c.what;
    }
}

}  // namespace
