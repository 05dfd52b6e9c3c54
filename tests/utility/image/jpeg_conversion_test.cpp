#include "utility/image/jpeg_conversion.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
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

// Two swipes of one card convert its photo at the same time, while the
// identity post reads it: every read sees a whole JPEG or none.
TEST(JpegConversion, ConcurrentWritersOfOneJpegNeverTearIt) {
    TempDir dir;
    writeFileBytes(dir.file("p.wlt"), rawPhoto(1));
    PhotoDecoderSettings settings;
    settings.libraryPath = STAND_IN_DECODER;
    PhotoDecoder decoder(settings);
    {
        auto lock = decoder.lock();
        ASSERT_EQ(decoder.decode(dir.file("p.wlt"), 1), 1);
    }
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

}  // namespace
