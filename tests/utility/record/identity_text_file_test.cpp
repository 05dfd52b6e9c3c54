/*
 * Checks writeIdentityTextFile, which stores a record's rendered text as xml/<card number>.txt
 * under the working directory. An existing non-empty file is kept, and only 18-character numbers
 * of plain characters are written. The folder is capped by file count or bytes, dropping the
 * oldest files and logging it. Each test works in its own RunFolder, so the xml folder starts
 * empty.
 */
#include "utility/record/identity_text_file.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"

namespace {

class IdentityFile : public ::testing::Test {
protected:
    RunFolder run;
};

TEST_F(IdentityFile, WrittenOnceAndNeverOverwritten) {
    SwipeRecord first = SwipeRecord::blank();
    first.cardNo = "110101199003071234";
    first.name = "first";
    EXPECT_TRUE(writeIdentityTextFile(first));
    const std::string path = "xml/110101199003071234.txt";
    EXPECT_EQ(readFileBytes(path), first.renderText());

    SwipeRecord second = first;
    second.name = "second";
    EXPECT_TRUE(writeIdentityTextFile(second));
    // The second record has the same number, so the first file's text stays.
    EXPECT_EQ(readFileBytes(path), first.renderText());

    writeFileBytes(path, "");
    EXPECT_TRUE(writeIdentityTextFile(second));
    EXPECT_EQ(readFileBytes(path), second.renderText()) << "an empty file is written again";
}

TEST_F(IdentityFile, OnlyPlainEighteenCharacterNumbers) {
    SwipeRecord r = SwipeRecord::blank();
    r.cardNo = "";
    // An empty number reports failure; every number below reports success yet leaves no file.
    EXPECT_FALSE(writeIdentityTextFile(r));
    // Apart from 12345, each of these is 18 characters long, e.g. ../escaped-1234567 is 3 + 8 + 7.
    // They are refused for their characters, not their length.
    for (const char* number :
         {"12345", "../../../../tmp/ab", "..\\..\\..\\..\\xx.txt", ".hidden-number-123", "../escaped-1234567"}) {
        r.cardNo = number;
        EXPECT_TRUE(writeIdentityTextFile(r)) << number;
    }
    EXPECT_FALSE(std::filesystem::exists("escaped-1234567.txt")) << "xml/../ would land in the run folder";
    std::size_t files = 0;
    if (std::filesystem::exists("xml"))
        for (auto& entry : std::filesystem::directory_iterator("xml")) files += entry.is_regular_file();
    EXPECT_EQ(files, 0u);
}

// Any datagram can carry an 18-character number: the files are capped like
// the bad-package files, the oldest removed first and the removal logged.
TEST(IdentityFiles, AtMostTheCappedNumberAreKept) {
    // One file's size is the blank record's rendering plus the 18 digits of the number. A byte cap
    // of three such sizes plus one fits three files but not a fourth.
    const long long bytes = static_cast<long long>(SwipeRecord::blank().renderText().size()) + 18;
    // A zero in one field of FolderCaps leaves that limit out of play, as the by-count and
    // by-bytes cases still keep three files.
    const struct {
        const char* what;
        std::optional<FolderCaps> caps;  // none: the default
        int written;
        std::size_t kept;
    } cases[] = {
        {"the default caps", std::nullopt, 1003, 1000},
        {"by count", FolderCaps{3, 0}, 5, 3},
        {"by bytes", FolderCaps{0, 3 * bytes + 1}, 5, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new RunFolder per case, so each case counts only its own files.
        RunFolder run;
        SwipeRecord r = SwipeRecord::blank();
        // Numbers rise with i and stay 18 digits long, so number(0) is the oldest file and
        // number(written - 1) the newest.
        auto number = [](int i) { return std::to_string(110101199000000000LL + i); };
        for (int i = 0; i < c.written; ++i) {
            r.cardNo = number(i);
            if (c.caps) writeIdentityTextFile(r, *c.caps);
            else writeIdentityTextFile(r);
        }
        std::size_t files = 0;
        for (auto& entry : std::filesystem::directory_iterator("xml")) files += entry.is_regular_file();
        EXPECT_EQ(files, c.kept);
        EXPECT_FALSE(std::filesystem::exists("xml/" + number(0) + ".txt")) << "the oldest go first";
        EXPECT_TRUE(std::filesystem::exists("xml/" + number(c.written - 1) + ".txt"));
        EXPECT_NE(run.logText().find("身份信息文件超过上限"), std::string::npos);
    }
}

}  // namespace
