/*
 * Runs PhotoStore over a PhotoDecoder loaded from STAND_IN_DECODER inside a run folder with ./img
 * and ./bmp, and judges each call by the files it leaves and the lines it writes to the run log.
 * parseImage either reuses a bitmap already kept in img or bmp, or writes number__.wlt, decodes it
 * and places the bitmap in both folders and at an optional target, removing the intermediate
 * files. The decoder's parseImage setting picks the mode exercised (1 decodes, 0 keeps the raw
 * photo, 2 does neither), and the last argument forces a decode. decodeRawPhoto reports one decode
 * attempt as Made, NotMade or WatcherLate.
 */
#include "utility/photo/photo_store.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "tests/support/run_folder.h"
#include "tests/support/raw_photo.h"
#include "utility/photo/photo_checks.h"

namespace {

namespace fs = std::filesystem;

const std::string kNumber = "110101199003071234";

// A run folder with ./img and ./bmp and a store over the stand-in decoder.
class PhotoStoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(run.file("img"));
        fs::create_directory(run.file("bmp"));
    }

    // Each test builds its own decoder so the mode it checks is fixed from the start.
    static PhotoDecoderSettings decoding(int parseImage) {
        PhotoDecoderSettings s;
        s.parseImage = parseImage;
        s.libraryPath = STAND_IN_DECODER;
        return s;
    }

    bool exists(const std::string& name) const { return fs::exists(run.file(name)); }
    std::string bytes(const std::string& name) const { return readFileBytes(run.file(name)); }

    // Every file below the run folder but the log.
    std::vector<std::string> files() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(run.path()))
            if (entry.is_regular_file() && entry.path().filename() != "log.txt")
                found.push_back(fs::relative(entry.path(), run.path()).string());
        std::sort(found.begin(), found.end());
        return found;
    }

    RunFolder run;
};

TEST_F(PhotoStoreFixture, DecodesANewPhotoIntoImgAndBmpOnce) {
    PhotoDecoder decoder(decoding(1));
    PhotoStore store(decoder, RawPhotoSettings{});
    store.parseImage(kNumber, rawPhoto(1), "", false);

    const std::string bitmap = bytes("img/" + kNumber + ".bmp");
    EXPECT_EQ(bitmap.substr(0, 2), "BM");
    EXPECT_EQ(bytes("bmp/" + kNumber + ".bmp"), bitmap);
    EXPECT_FALSE(exists(kNumber + "__.bmp")) << "the decoder's bitmap goes once copied";
    EXPECT_FALSE(exists(kNumber + "__.wlt")) << "a watcher would decode a raw photo left behind at every pass";
    // Counts of exactly one show the decode ran once and logged under the number__.wlt name.
    EXPECT_EQ(run.log().count("will parse wlt file=" + kNumber + "__.wlt\n"), 1);
    EXPECT_EQ(run.log().count("do parse(local)\n"), 1);
    EXPECT_EQ(run.log().count("do parse(local) return 1\n"), 1);

    // The card's next swipe, even with another photo, decodes nothing.
    store.parseImage(kNumber, rawPhoto(2), "", false);
    EXPECT_EQ(bytes("img/" + kNumber + ".bmp"), bitmap);
    EXPECT_EQ(run.log().count("image exists, IGNORE parseImage, id=" + kNumber + ", param=, path=" +
                              fs::current_path().string() + "\n"),
              1);
    EXPECT_EQ(run.log().count("do parse(local)\n"), 1);
}

TEST_F(PhotoStoreFixture, CopyTargetGetsTheBitmapNewOrOld) {
    PhotoDecoder decoder(decoding(1));
    PhotoStore store(decoder, RawPhotoSettings{});
    // The target gets a copy both when the bitmap is just decoded and when it already exists.
    store.parseImage(kNumber, rawPhoto(1), "new.bmp", false);
    EXPECT_EQ(bytes("new.bmp"), bytes("img/" + kNumber + ".bmp"));
    store.parseImage(kNumber, rawPhoto(1), "again.bmp", false);
    EXPECT_EQ(bytes("again.bmp"), bytes("img/" + kNumber + ".bmp"));
}

TEST_F(PhotoStoreFixture, LookupRestoresWhicheverCopyIsMissing) {
    PhotoDecoder decoder(decoding(1));
    PhotoStore store(decoder, RawPhotoSettings{});
    // Only the bmp copy exists, so parseImage fills img from it and never reaches the decoder.
    writeFileBytes(run.file("bmp/" + kNumber + ".bmp"), "BM second copy");
    store.parseImage(kNumber, rawPhoto(1), "", false);
    EXPECT_EQ(bytes("img/" + kNumber + ".bmp"), "BM second copy");
    EXPECT_EQ(run.log().count("do parse(local)"), 0);

    // findPhoto copies the img bitmap back into bmp, and returns false for a number that has
    // neither copy.
    fs::remove(run.file("bmp/" + kNumber + ".bmp"));
    EXPECT_TRUE(store.findPhoto(kNumber, ""));
    EXPECT_EQ(bytes("bmp/" + kNumber + ".bmp"), "BM second copy");
    EXPECT_FALSE(store.findPhoto("310101199003071234", ""));
}

TEST_F(PhotoStoreFixture, CorruptPhotosAreNeitherWrittenNorDecoded) {
    std::string longRun = rawPhoto(1);
    // A run of 12 equal bytes at offset 500 is rejected under the default settings; the second
    // photo loses its header by one changed byte.
    longRun.replace(500, 12, std::string(12, 'x'));
    std::string noHeader = rawPhoto(1);
    noHeader[0] = 'w';
    PhotoDecoder decoder(decoding(1));
    PhotoStore store(decoder, RawPhotoSettings{});
    for (const std::string& photo : {longRun, noHeader}) {
        EXPECT_EQ(store.decodeRawPhoto("x__.wlt", photo, photo.size()), RawPhotoDecode::NotMade);
        store.parseImage(kNumber, photo, "", false);
    }
    // Neither the direct decode nor parseImage leaves a raw photo or bitmap behind.
    EXPECT_EQ(files(), std::vector<std::string>{});
    EXPECT_EQ(run.log().count("do parse"), 0);

    // A store that tolerates longer runs decodes the first.
    PhotoStore tolerant(decoder, RawPhotoSettings{12});
    EXPECT_EQ(tolerant.decodeRawPhoto("x__.wlt", longRun, longRun.size()), RawPhotoDecode::Made);
}

TEST_F(PhotoStoreFixture, ParseImage0KeepsTheFirstRawPhotoOnly) {
    PhotoDecoder decoder(decoding(0));
    PhotoStore store(decoder, RawPhotoSettings{});
    store.parseImage(kNumber, rawPhoto(1), "", false);
    store.parseImage(kNumber, rawPhoto(2), "", false);
    // Mode 0 keeps the first raw photo in img and does not replace it with the second.
    EXPECT_EQ(bytes("img/" + kNumber + ".wlt"), rawPhoto(1));
    EXPECT_EQ(files(), std::vector<std::string>{"img/" + kNumber + ".wlt"});

    // Forced, the photo is decoded all the same.
    store.parseImage(kNumber, rawPhoto(1), "", true);
    EXPECT_TRUE(exists("img/" + kNumber + ".bmp"));
}

TEST_F(PhotoStoreFixture, ParseImage2NeitherDecodesNorKeepsRawPhotos) {
    PhotoDecoder decoder(decoding(2));
    PhotoStore store(decoder, RawPhotoSettings{});
    // A raw photo from an earlier run is removed even though mode 2 does no other file work.
    writeFileBytes(run.file(kNumber + "__.wlt"), rawPhoto(1));  // left by an earlier run
    store.parseImage(kNumber, rawPhoto(1), "", false);
    EXPECT_EQ(files(), std::vector<std::string>{});
    EXPECT_FALSE(decoder.available()) << "the decoder is not even loaded";
}

// Numbers come from the network: one that is no plain file name names no
// file at all, in any mode.
TEST_F(PhotoStoreFixture, NumbersThatCannotNameAFileGetNoPhotoFile) {
    for (int mode : {0, 1}) {
        PhotoDecoder decoder(decoding(mode));
        PhotoStore store(decoder, RawPhotoSettings{});
        // Path separators, dot names, an empty number and a newline are all refused, in both the
        // keeping and the decoding mode.
        for (const char* number : {"../escaped", "a/b", "..", ".hidden", "", "bad\nname"}) {
            store.parseImage(number, rawPhoto(1), "", false);
        }
    }
    EXPECT_EQ(files(), std::vector<std::string>{});
    // Checks that "../escaped" wrote nothing beside the run folder either.
    EXPECT_FALSE(fs::exists(fs::path(run.path()).parent_path() / "escaped__.wlt"));
}

// Names are GBK inside and UTF-8 on disk: the decoder opens the raw photo by
// its on-disk name, or it finds nothing and the photo is lost.
TEST_F(PhotoStoreFixture, NumbersBeyondAsciiAreDecodedUnderTheirOnDiskNames) {
    PhotoDecoder decoder(decoding(1));
    PhotoStore store(decoder, RawPhotoSettings{});
    const std::string gbkNumber = "\xbc\xd7\xd2\xd2\xb1\xfb" "1234567";  // 甲乙丙1234567
    store.parseImage(gbkNumber, rawPhoto(1), "", false);
    EXPECT_EQ(run.log().count("do parse(local) return 1\n"), 1);
    const std::string onDisk = "\xe7\x94\xb2\xe4\xb9\x99\xe4\xb8\x99" "1234567";  // the same in UTF-8
    // Both copies carry the UTF-8 name, and no raw photo remains under either spelling.
    EXPECT_EQ(files(), (std::vector<std::string>{"bmp/" + onDisk + ".bmp", "img/" + onDisk + ".bmp"}));
}

// Without ./img the decoded photo cannot be kept: said in the log, not
// passed over as a success.
TEST_F(PhotoStoreFixture, APhotoThatCannotBeKeptIsReported) {
    // Without img the copy there fails, and the failure must appear in the log with the full path.
    fs::remove_all(run.file("img"));
    PhotoDecoder decoder(decoding(1));
    PhotoStore store(decoder, RawPhotoSettings{});
    store.parseImage(kNumber, rawPhoto(1), "", false);
    EXPECT_EQ(run.log().count("ERROR：照片无法保存：./img/" + kNumber + ".bmp（img 目录不存在或不可写？）\n"), 1);
    EXPECT_EQ(files(), std::vector<std::string>{}) << "nor is anything left for a watcher";
}

TEST_F(PhotoStoreFixture, BusyDecoderSkipsThePhotoAndALaterSwipeDecodesIt) {
    PhotoDecoder decoder(decoding(1));
    PhotoStore store(decoder, RawPhotoSettings{});
    ASSERT_TRUE(decoder.available());
    // held tells the test the other thread owns the decoder lock; done keeps it held until the
    // test's checks are over.
    std::promise<void> held, done;
    std::thread other([&] {
        auto lock = decoder.lock();
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    // parseImage does not wait for the lock: it skips the photo and leaves no files.
    store.parseImage(kNumber, rawPhoto(1), "", false);
    EXPECT_EQ(store.decodeRawPhoto("y__.wlt", rawPhoto(1), kRawPhotoSize), RawPhotoDecode::NotMade);
    EXPECT_EQ(files(), std::vector<std::string>{});
    done.set_value();
    other.join();

    // Once the lock is free, the same swipe decodes and keeps the photo.
    store.parseImage(kNumber, rawPhoto(1), "", false);
    EXPECT_TRUE(exists("img/" + kNumber + ".bmp"));
}

}  // namespace
