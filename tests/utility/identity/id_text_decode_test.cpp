/*
 * Tests the identity-text decoders. decodeIdTextFixed reads fields at fixed byte offsets for three
 * document layouts. decodeIdTextSpaced reads space-separated words. decodeIdTextAttempts tries
 * readings in turn until a name and a number are found and reports how many failed. decodeIdText
 * also writes the raw message once for each failed attempt. Areas are built with idTextArea, which
 * places each text at its offset, or with citizenCardArea. The BadBlocks tests each hold a
 * RunFolder and count the matching files in the relative "xml" folder.
 */
#include "utility/identity/id_text_decode.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/id_text_area.h"
#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(IdTextDecode, CitizenCard) {
    // The gender code given to citizenCardArea, '2' or '1', picks which of the two gender texts is
    // decoded. docExtra ends in "$" because this layout has no extra number.
    IdFields f = decodeIdTextFixed(citizenCardArea("张三", '2'));
    EXPECT_EQ(f.name, "张三");
    EXPECT_EQ(f.gender, "女");
    EXPECT_EQ(f.ethnicGroup, "汉");
    EXPECT_EQ(f.birthDate, "19900307");
    EXPECT_EQ(f.address, "北京市东城区某街1号");
    EXPECT_EQ(f.idNumber, "110101199003071234");
    EXPECT_EQ(f.authority, "北京市公安局");
    EXPECT_EQ(f.validFrom, "20200101");
    EXPECT_EQ(f.validTo, "20400101");
    EXPECT_EQ(f.docExtra, "身份证$");
    EXPECT_EQ(decodeIdTextFixed(citizenCardArea("李四", '1')).gender, "男");
}

TEST(IdTextDecode, ResidencePermitOfHongKongMacauTaiwan) {
    // Offsets: name 0, gender 15, code 16, birth date 18, number 61, extra number 110, and the
    // type letter 'J' at 124. This layout has no ethnic group, and docExtra joins the label and
    // the number at 110 with "$".
    IdFields f = decodeIdTextFixed(idTextArea({{0, "陈大文"}, {15, "1"}, {16, "01"}, {18, "19850101"},
                                               {61, "810000198501010012"}, {110, "H12345678"}, {124, "J"}}));
    EXPECT_EQ(f.name, "陈大文");
    EXPECT_EQ(f.ethnicGroup, "");
    EXPECT_EQ(f.idNumber, "810000198501010012");
    EXPECT_EQ(f.docExtra, "港澳台居住证$H12345678");
}

TEST(IdTextDecode, ForeignPermanentResidenceCard) {
    // With type 'I', the name at 79 becomes the name and the Latin name at 0 moves into docExtra.
    // The nationality code at 76 is turned into a country name in ethnicGroup, the gender is read
    // at 60 and the birth date at 110.
    IdFields f = decodeIdTextFixed(idTextArea({{0, "SMITH"}, {60, "2"}, {61, "CAN123456789012"}, {76, "CAN"},
                                               {79, "史密斯"}, {94, "20200101"}, {102, "20300101"},
                                               {110, "19800202"}, {124, "I"}}));
    EXPECT_EQ(f.name, "史密斯");
    EXPECT_EQ(f.gender, "女");
    EXPECT_EQ(f.idNumber, "CAN123456789012");
    EXPECT_EQ(f.ethnicGroup, "加拿大");
    EXPECT_EQ(f.birthDate, "19800202");
    EXPECT_EQ(f.docExtra, "永居证$SMITH");
}

TEST(IdTextDecode, ByteLimitsNeverSplitACharacter) {
    // eight Chinese characters in a field limited to 15 bytes: seven remain
    IdFields f = decodeIdTextFixed(idTextArea({{61, "X12"}, {79, "一二三四五六七八"}, {124, "I"}}));
    // Seven two-byte characters use 14 of the 15 bytes. An eighth would need 16, so it is dropped
    // whole rather than halved.
    EXPECT_EQ(f.name, "一二三四五六七");
}

TEST(IdTextDecode, SpaceSeparatedForm) {
    // The two literals join into "10119900307…". That reads as gender '1', code "01", birth date
    // "19900307", and the address up to the next space. The last word splits into two 8-digit
    // dates.
    std::string area = idTextArea({{0, "王五 1011990030" "7北京市朝阳区 110101199003071234 朝阳分局 2020010120400101"}});
    IdFields f = decodeIdTextSpaced(area);
    EXPECT_EQ(f.name, "王五");
    EXPECT_EQ(f.gender, "男");
    EXPECT_EQ(f.ethnicGroup, "汉");
    EXPECT_EQ(f.birthDate, "19900307");
    EXPECT_EQ(f.address, "北京市朝阳区");
    EXPECT_EQ(f.idNumber, "110101199003071234");
    EXPECT_EQ(f.authority, "朝阳分局");
    EXPECT_EQ(f.validFrom, "20200101");
    EXPECT_EQ(f.validTo, "20400101");
    EXPECT_EQ(f.docExtra, "");
}

// The decode alone: how many attempts failed is what the caller keeps files
// for; the third attempt reads word by word even when fields are fixed.
TEST(IdTextDecode, AttemptsUntilANameAndNumberAreFound) {
    // The second word is too short to carry a birth date, so the fixed readings fail. The expected
    // count of 2 shows that only the third attempt, which reads by words, succeeds.
    const std::string wordsOnly = idTextArea({{0, "王五 1011990 110101199003071234 某局"}});
    const struct {
        const char* what;
        std::string area;
        bool fixedPositions;
        bool decoded;
        int failed;
    } cases[] = {
        {"fixed card", citizenCardArea(), true, true, 0},
        {"fixed card read by words", citizenCardArea(), false, true, 0},
        {"words only, fixed", wordsOnly, true, true, 2},
        {"words only, by words", wordsOnly, false, true, 0},
        {"blank", idTextArea({}), true, false, kIdTextAttempts},
        {"blank, by words", idTextArea({}), false, false, kIdTextAttempts},
    };
    for (const auto& c : cases) {
        IdFields f;
        // Starting at -1 proves that the call sets the count in every case.
        int failed = -1;
        EXPECT_EQ(decodeIdTextAttempts(f, c.area, c.fixedPositions, failed), c.decoded) << c.what;
        EXPECT_EQ(failed, c.failed) << c.what;
        if (c.decoded) {
            EXPECT_EQ(f.idNumber, "110101199003071234") << c.what;
        }
    }
}

class BadBlocks : public ::testing::Test {
protected:
    int badBlockFiles() {
        if (!std::filesystem::exists("xml")) return 0;
        int n = 0;
        // Each name that holds the bad-block marker adds one through the bool-to-int conversion.
        for (auto& entry : std::filesystem::directory_iterator("xml")) n += entry.path().filename().string().find("bad(Parse2ndMsg)") != std::string::npos;
        return n;
    }
    RunFolder run;
};

TEST_F(BadBlocks, SpacesOnlyFailFourTimesWithFourFiles) {
    // The raw message is 14 header bytes, the blank area, then 1024 padding bytes. Each saved file
    // holds only its first 1294 bytes.
    const std::string raw = std::string(14, 'H') + idTextArea({}) + std::string(1024, 'P');
    IdFields f;
    EXPECT_FALSE(decodeIdText(f, idTextArea({}), raw, {true, true, 12, {}}));
    for (int attempt = 1; attempt <= 4; ++attempt) {
        // The message number 12 appears zero-padded to eight digits, followed by the attempt
        // number from 1 to 4.
        std::string path = "xml/msg-00000012-bad(Parse2ndMsg)-" + std::to_string(attempt) + ".bin";
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(readFileBytes(path), raw.substr(0, 1294));
    }
}

TEST_F(BadBlocks, KeptWithinTheBadFileCaps) {
    IdFields f;
    // With a count cap of 2, attempts 1 and 2 are removed and the newest two files are kept.
    EXPECT_FALSE(decodeIdText(f, idTextArea({}), "raw", {true, true, 13, {2, 0}}));
    EXPECT_EQ(badBlockFiles(), 2);
    EXPECT_TRUE(std::filesystem::exists("xml/msg-00000013-bad(Parse2ndMsg)-4.bin")) << "the newest stay";
}

TEST_F(BadBlocks, NoFilesWhenSwitchedOffOrUncounted) {
    IdFields f;
    // Saving is switched off by the second flag, or the message number is 0, so no file is
    // written.
    EXPECT_FALSE(decodeIdText(f, idTextArea({}), "raw", {true, false, 12, {}}));
    EXPECT_FALSE(decodeIdText(f, idTextArea({}), "raw", {true, true, 0, {}}));
    EXPECT_EQ(badBlockFiles(), 0);
    // the card's own layout also reads word by word
    EXPECT_TRUE(decodeIdText(f, citizenCardArea(), "raw", {false, true, 5, {}}));
    EXPECT_EQ(f.idNumber, "110101199003071234");
    EXPECT_EQ(badBlockFiles(), 0);
}

}  // namespace
