// Raw photos through the stand-in decoder in a real run folder.

#include "query-tool/model/record_photo.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/raw_photo.h"
#include "tests/support/run_folder.h"
#include "utility/text/file_name.h"

namespace {

namespace fs = std::filesystem;


class RawPhoto : public ::testing::Test {
protected:
    void SetUp() override {
        // The process's decoder loads ./libWltRS.so from the working folder at its first use.
        fs::copy_file(STAND_IN_PHOTO_DECODER, run.file("libWltRS.so"));
        fs::create_directory("img");
        fs::create_directory("tmp");
    }
    RunFolder run;
};

TEST_F(RawPhoto, OnlyWholeUndamagedRawPhotosReachTheDecoder) {
    struct Case {
        const char* what;
        std::string bytes;
        bool decoded;
    };
    // Only a whole raw photo with the exact "WLf" header is decoded: wrong case, too short, one
    // byte short, or the right length filled with one repeated byte is each refused.
    const std::vector<Case> cases = {
        {"a raw photo", rawPhoto(1), true},
        {"no header", std::string(1024, 'x'), false},
        {"empty", "", false},
        {"shorter than the header", "WL", false},
        {"header in the wrong case", "wlf" + rawPhoto(1).substr(3), false},
        {"a damaged read: one byte over and over", "WLf" + std::string(1021, '\x11'), false},
        {"one byte short", rawPhoto(1).substr(0, 1023), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A separate stem per case, so a bmp left by an earlier case cannot make a later one pass.
        const std::string stem = "img/p" + std::to_string(n++);
        writeFileBytes(stem + ".wlt", c.bytes);
        const std::optional<std::string> bmp = decodedPhotoPath(stem + ".wlt");
        EXPECT_EQ(bmp.has_value(), c.decoded) << c.what;
        // A bmp on disk proves the decoder ran, so a refused case must leave none.
        EXPECT_EQ(fs::exists(stem + ".bmp"), c.decoded) << c.what << ": the decoder never saw it";
        if (bmp) {
            EXPECT_EQ(*bmp, stem + ".bmp");
        }
    }
    // A missing file gives nullopt.
    EXPECT_FALSE(decodedPhotoPath("img/missing.wlt"));

    // A number beyond ASCII: GBK inside, UTF-8 on disk; the decoder is given
    // the on-disk name.
    const std::string gbkStem = "img/\xbc\xd7\xd2\xd2";  // 甲乙
    writeFileBytes(fsName(gbkStem + ".wlt"), rawPhoto(1));
    EXPECT_EQ(decodedPhotoPath(gbkStem + ".wlt"), gbkStem + ".bmp");
    EXPECT_TRUE(fs::exists("img/\xe7\x94\xb2\xe4\xb9\x99.bmp"));
}

TEST_F(RawPhoto, RecordPhotoIsDecodedAndConvertedFromImgThenTmp) {
    struct Case {
        const char* folder;
        PhotoSettings settings;
        std::string expected;
    };
    // The second settings field picks the output: true gives .jpg and false gives .bmp; a raw
    // photo in tmp is used when img has none.
    const std::vector<Case> cases = {
        {"img", {0, true}, ".jpg"},
        {"img", {0, false}, ".bmp"},
        {"tmp", {0, true}, ".jpg"},  // the copy the last query took out of the database
    };
    int n = 0;
    for (const Case& c : cases) {
        // A different number per case, so no case sees an earlier case's output.
        const std::string number = "99000019900101" + std::to_string(1000 + n++);
        writeFileBytes(std::string(c.folder) + "/" + number + ".wlt", rawPhoto(1));
        // The returned path is "./<folder>/<number><extension>", and the file exists with content.
        EXPECT_EQ(recordPhotoPath(number, c.settings), "./" + std::string(c.folder) + "/" + number + c.expected);
        EXPECT_GT(fs::file_size(std::string(c.folder) + "/" + number + c.expected), 0u);
    }
}

TEST_F(RawPhoto, CorruptOrMissingPhotoGivesNoPath) {
    writeFileBytes("img/990000199001010011.wlt", "garbage");
    // An undecodable raw photo, an unknown number and a number containing "../" each give an empty
    // path.
    EXPECT_EQ(recordPhotoPath("990000199001010011", {0, true}), "");
    EXPECT_EQ(recordPhotoPath("990000199001010099", {0, true}), "");
    EXPECT_EQ(recordPhotoPath("../img/990000199001010011", {0, true}), "");
    writeFileBytes("img/990000199001010022.bmp", "BM");
    // With these settings an existing bmp is returned as it is, with no raw photo needed.
    EXPECT_EQ(recordPhotoPath("990000199001010022", {1, false}), "./img/990000199001010022.bmp");
}

}  // namespace
