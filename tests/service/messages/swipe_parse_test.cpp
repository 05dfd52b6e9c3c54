/*
 * Tests parseSwipe and parseSwipeFields. parseSwipe turns one swipe body from a source address
 * into a SwipeRecord, fills person details through a PersonLookup and logs a parse-result line.
 * parseSwipeFields does the parsing alone and reports what should be logged or written in
 * SwipeParseNotes. Bodies come in several forms: '|'-separated items, a number followed by text, a
 * '-'-separated multi-block code, a binary identity-card block, and a special id form chosen by
 * the settings. The fixture parses inside a run folder whose log the tests search, with a
 * table-backed lookup that each test fills.
 */
#include "service/messages/swipe_parse.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <vector>

#include "tests/support/id_text_area.h"
#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"
#include "utility/log/run_log.h"

using namespace tolvane::messages;

namespace {

// In most item forms this address is appended to the device name after a '-' to make the info
// text.
const std::string kSource = "192.168.1.20:50001";

class TableLookup : public PersonLookup {
public:
    // Unknown numbers and indexes outside 0 to 20 give an empty text, the same as an attribute
    // that is not set.
    std::string attribute(const std::string& number, int index) override {
        auto it = entries.find(number);
        if (it == entries.end() || index < 0 || index > 20) return "";
        auto attr = it->second.find(index);
        return attr == it->second.end() ? "" : attr->second;
    }
    std::map<std::string, std::map<int, std::string>> entries;
};

class SwipeParse : public ::testing::Test {
protected:
    // Uses default settings and a non-HTTP body unless a case says otherwise.
    SwipeRecord parse(const std::string& body, bool viaHttp = false, SwipeParseSettings settings = {}) {
        return parseSwipe(body, kSource, lookup, viaHttp, settings);
    }
    RunFolder run;
    TableLookup lookup;
};

TEST_F(SwipeParse, TextFormItems) {
    // Items by position from 0: number, lead text, device id, controller result, log time, reader,
    // door, direction. size=44 in the logged line is the body length.
    SwipeRecord r = parse("87654321|1|DEV01|0|2024-01-02 03:04:05|1|2|1");
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.cardNo, "87654321");
    EXPECT_EQ(r.report.opaqueLeadText, "1");
    EXPECT_EQ(r.report.deviceId, "DEV01");
    // Without item 8 the device name falls back to the device id.
    EXPECT_EQ(r.report.deviceName, "DEV01");
    EXPECT_EQ(r.report.ctrlResult, "0");
    EXPECT_EQ(r.report.logTime, "2024-01-02 03:04:05");
    EXPECT_EQ(r.report.reader, "1");
    EXPECT_EQ(r.report.door, "2");
    EXPECT_EQ(r.report.direction, "1");
    // Controller result 0 gives open kind "0".
    EXPECT_EQ(r.openKind, "0");
    EXPECT_EQ(r.info, "DEV01-" + kSource);
    EXPECT_EQ(r.ackNo, 0u);
    EXPECT_NE(run.logText().find("消息解析结果：时间=" + r.recvTimeText + ",信息=DEV01-" + kSource +
                             ",姓名=,卡号=87654321,设备名=DEV01(DEV01),门=2,读头=1,方向=进(1),日志时间=2024-01-02 "
                             "03:04:05,控制器结果=成功(0),消息类型=未知类型,消息子类型=未知            ,size=44,valid=1\n"),
              std::string::npos)
        << run.logText();
}

// The parse-result line byte for byte: texts end at a zero byte, code texts
// and the log kind's padding, the chip serial, and the cut of a long line.
TEST_F(SwipeParse, ParseResultLineText) {
    // The name attribute holds a zero byte, so the logged name stops before it.
    lookup.entries["6001"] = {{0, std::string("王\0五", sizeof "王\0五" - 1)}};
    const std::string wide(1100, 'W');
    const std::string wideHead = "消息解析结果：时间=%T,信息=" + wide + "-" + kSource + ",姓名=,卡号=9,设备名=" + wide;
    struct Case {
        std::string body;
        SwipeParseSettings settings;
        std::string line;  // %T: the receive time; cut as any log line
    } cases[] = {
        {"6001|x|DEV02|4|t|1|1|2|Gate A|2|0|ffff|extra|13|14|99", {},
         "消息解析结果：时间=%T,信息=Gate A-" + kSource +
             ",姓名=王,卡号=6001,设备名=Gate A(DEV02),门=1,读头=1,方向=出(2),日志时间=t,控制器结果=无权限(4),"
             "消息类型=刷卡记录,消息子类型=正常记录        ,size=53,valid=1\n"},
        {"6002|1|出口||t|1|1||||9", {},
         "消息解析结果：时间=%T,信息=出口-" + kSource +
             ",姓名=,卡号=6002,设备名=出口(出口),门=1,读头=1,方向=出(),日志时间=t,控制器结果=未知(),"
             "消息类型=未知类型,消息子类型=远程操作        ,size=23,valid=1\n"},
        {"0007654321Door3", {},
         "消息解析结果：时间=%T,信息=Door3,姓名=,卡号=0007654321,设备名=(),门=,读头=,方向=未知(),日志时间=,"
         "控制器结果=未知(),消息类型=未知类型,消息子类型=未知            ,size=15,valid=1\n"},
        {"|1|D", {},
         "消息解析结果：时间=%T,信息=D-" + kSource +
             ",姓名=,卡号=,设备名=D(D),门=,读头=,方向=未知(),日志时间=,控制器结果=未知(),消息类型=未知类型,"
             "消息子类型=未知            ,size=4,valid=0\n"},
        {"1-Li-110101199003071264-x|1|D|0", {false, true, false, {}},
         "消息解析结果：时间=%T,信息=D-" + kSource +
             ",姓名=Li,卡号=110101199003071264(00000001),设备名=D(D),门=,读头=,方向=未知(),日志时间=,"
             "控制器结果=成功(0),消息类型=未知类型,消息子类型=未知            ,size=31,valid=1\n"},
        {"9|1|" + wide, {}, wideHead},
    };
    // Case 2 shows empty direction and result items printed with empty parentheses. Case 3, the
    // plain form, has no source in its info. Case 5 prints the serial of a multi-block code as
    // eight hex digits, so 1 becomes 00000001. The wide case runs past a log line and is cut.
    for (const Case& c : cases) {
        const SwipeRecord r = parse(c.body, false, c.settings);
        std::string line = c.line;
        // Puts the record's receive time in place of the %T marker.
        line.replace(line.find("%T"), 2, r.recvTimeText);
        if (line.size() >= 1024) line = line.substr(0, 1023) + "\n";  // as any log line is cut
        EXPECT_NE(run.logText().find("] " + line), std::string::npos) << c.body.substr(0, 40) << "\n" << run.logText();
    }
}

TEST_F(SwipeParse, OptionalItemsAndDeviceName) {
    // Item 8 names the device, items 9 and 10 give message type and subtype, item 12 the tail
    // text, and item 15 the acknowledgement number.
    SwipeRecord r = parse("5|x|DEV02|4|t|1|1|2|Gate A|2|0|ffff|extra|13|14|4294967295|16");
    EXPECT_EQ(r.report.deviceName, "Gate A");
    EXPECT_EQ(r.report.deviceId, "DEV02");
    EXPECT_EQ(r.info, "Gate A-" + kSource);
    EXPECT_EQ(r.openKind, "") << "controller result 4 did not open";
    EXPECT_EQ(r.report.msgType, "2");
    EXPECT_EQ(r.report.msgSubtype, "0");
    EXPECT_EQ(r.report.chipSerial, "") << "item 11 only counts for identity cards";
    EXPECT_EQ(r.report.opaqueTailText, "extra");
    EXPECT_EQ(r.ackNo, 4294967295u);
}

// Item 15 read as strtoul reads it, kept to 32 bits.
TEST_F(SwipeParse, AcknowledgementNumber) {
    // With a 64-bit unsigned long, 4294967296 keeps only its low 32 bits, 0. -1 reads as the
    // largest value and cuts to 4294967295, and so does 99999999999999999999, which overflows.
    // 9999999999999999999 fits and cuts to 2313682943. A leading space or '+' is skipped, and
    // reading stops at the first non-digit.
    struct Case {
        const char* item;
        std::uint32_t ackNo;
    } cases[] = {
        {"99", 99u},           {"0012", 12u},         {"4294967296", 0u},         {"12x", 12u},
        {" 7", 7u},            {"+8", 8u},            {"-1", 4294967295u},        {"x", 0u},
        {"9999999999999999999", 2313682943u},         {"99999999999999999999", 4294967295u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(std::string("5|x|D|4|t|1|1|2||2|0|||||") + c.item).ackNo, c.ackNo) << c.item;
}

TEST_F(SwipeParse, MultiBlockCode) {
    // Five '-' parts here. The first is a chip serial printed in hex, then a name and an 18-digit
    // number. The number's digits 7 to 14 give the birth date and its odd 17th digit one gender;
    // the remaining parts stay joined as extra text.
    SwipeRecord r = parse("3735928559-Zhang-110101199003071234-x-y|1|DEV01|0");
    EXPECT_EQ(r.report.chipSerial, "deadbeef");
    EXPECT_EQ(r.name, "Zhang");
    EXPECT_EQ(r.cardNo, "110101199003071234");
    EXPECT_EQ(r.gender, "男");
    EXPECT_EQ(r.birthDate, "1990-03-07");
    EXPECT_EQ(r.extraText, "x-y");
    EXPECT_NE(run.logText().find("卡号=110101199003071234(deadbeef),"), std::string::npos);

    // The 17th digit is 6, even, which gives the other gender text.
    EXPECT_EQ(parse("1-Li-110101199003071264-x|1|D").gender, "女");
    // With the second setting off, the whole code is kept as the card number.
    SwipeRecord off = parse("3735928559-Zhang-110101199003071234-x-y|1|D", false, {false, false, false, {}});
    EXPECT_EQ(off.cardNo, "3735928559-Zhang-110101199003071234-x-y");
    SwipeRecord noTail = parse("3735928559-Zhang-110101199003071234|1|D");
    EXPECT_EQ(noTail.cardNo, "3735928559-Zhang-110101199003071234") << "part 3 empty: no split";
}

TEST_F(SwipeParse, AcceptanceRules) {
    struct Case {
        std::string body;
        bool valid;
    } cases[] = {
        {"0|1|D", true},                           // not positive, but short
        {"|1|D", false},                           // empty number
        {"a;b|1|D", true},                         // ";" always passes
        {std::string(20, 'Q') + "|1|D", true},     // a QR text
        {std::string(199, 'Q') + "|1|D", true},
        {std::string(200, 'Q') + "|1|D", false},
        {"9" + std::string(250, 'Q') + "|1|D", true},  // a positive number first
        {"0009" + std::string(250, 'Q') + "|1|D", true},
        {"000" + std::string(250, 'Q') + "|1|D", false},  // a number first, but zero
    };
    // Length 200 is refused while 199 passes, so the limit takes effect on reaching it; the log
    // gives 200 against 200. A leading positive number lets longer texts through.
    for (const Case& c : cases) EXPECT_EQ(parse(c.body).valid, c.valid) << c.body.substr(0, 30);
    EXPECT_NE(run.logText().find("ERROR=>上报数据内容长度大于配置值，配置=200，实际=200\n"), std::string::npos);
}

TEST_F(SwipeParse, PlainForm) {
    SwipeRecord r = parse("0007654321Door3");
    EXPECT_EQ(r.cardNo, "0007654321");
    EXPECT_EQ(r.info, "Door3");
    EXPECT_TRUE(r.valid);
    // A zero byte ends the body, so the junk after it is not read as info.
    SwipeRecord shortBody = parse(std::string("12345\0junk", 10));
    EXPECT_EQ(shortBody.cardNo, "12345");
    EXPECT_EQ(shortBody.info, "");
}

TEST_F(SwipeParse, PersonFillIn) {
    // Attributes 0, 2, 5 and 6 fill name, gender, address and birth date.
    lookup.entries["888"] = {{0, "王五"}, {2, "男"}, {3, "汉"}, {5, "某地"}, {6, "1980-01-01"},
                             {16, "A"},   {17, "B"},  {18, ""},   {19, "D"}};
    SwipeRecord r = parse("888|1|D");
    EXPECT_EQ(r.name, "王五");
    EXPECT_EQ(r.gender, "男");
    EXPECT_EQ(r.address, "某地");
    EXPECT_EQ(r.birthDate, "1980-01-01");
    // With the third setting on, the birth date becomes attributes 16 to 19 joined by '/', with
    // the empty 18 skipped.
    EXPECT_EQ(parse("888|1|D", false, {false, true, true, {}}).birthDate, "A/B/D");

    lookup.entries[""] = {{4, "777"}};
    EXPECT_EQ(parse("|1|D").cardNo, "777") << "an empty number takes attribute 4";
}

TEST_F(SwipeParse, IdentityCardBlock) {
    // idCardBody puts the item text after an identity block; the whole body must be at least 1294
    // bytes.
    const std::string body = idCardBody(citizenCardArea(), "x|1|DEV09|0|t|1|1|2||3|0|0123456789ABCDEF||||77");
    ASSERT_GE(body.size(), 1294u);
    SwipeRecord r = parse(body);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.cardNo, "110101199003071234");
    EXPECT_EQ(r.name, "张三");
    EXPECT_EQ(r.gender, "男");
    EXPECT_EQ(r.birthDate, "1990-03-07");
    EXPECT_EQ(r.docExtra, "身份证$");
    EXPECT_EQ(r.report.deviceId, "DEV09");
    // In the block form, item 11 is taken as the chip serial.
    EXPECT_EQ(r.report.chipSerial, "0123456789ABCDEF");
    EXPECT_EQ(r.ackNo, 77u);
    EXPECT_EQ(r.openKind, "0");
    EXPECT_EQ(run.logText().find("照片"), std::string::npos) << "an undecoded photo is no news worth a line per card";

    SwipeRecord oneItem = parse(idCardBody(citizenCardArea(), "Reader-1"));
    // A single item still gets the source appended.
    EXPECT_EQ(oneItem.info, "Reader-1-" + kSource);
    SwipeRecord zeroSerial = parse(idCardBody(citizenCardArea(), "x|1|D|0|t|1|1|2||3|0|0000000000000000"));
    // A serial of all zero digits gives an empty chip serial.
    EXPECT_EQ(zeroSerial.report.chipSerial, "");

    SwipeRecord blankCard = parse(idCardBody(idTextArea({}), "x|1|D"));
    // A block with an empty text area yields no number and is not valid.
    EXPECT_FALSE(blankCard.valid);
}

// The parse names no files: the photo of a card comes out to the caller,
// which has it decoded before the record is stored.
TEST_F(SwipeParse, IdentityCardPhotoComesOutForTheCaller) {
    std::string card = idCardBody(citizenCardArea(), "x|1|D");
    // Changes three bytes inside the photo area, so the expected photo is the card's own 1024
    // bytes from offset 270.
    card.replace(270, 3, "WLf");
    struct Case {
        const char* what;
        std::string body;
        std::string photo;
    } cases[] = {
        {"a card with a number", card, card.substr(270, 1024)},
        {"a card without a number", idCardBody(idTextArea({}), "x|1|D"), ""},
        {"a text swipe", "12345678|1|DEV01", ""},
    };
    for (const Case& c : cases) {
        // Seeded with text so that each case shows the output is overwritten, and emptied where
        // there is no photo.
        std::string photo = "left from the message before";
        parseSwipe(c.body, kSource, lookup, false, SwipeParseSettings{}, 1, &photo);
        EXPECT_EQ(photo, c.photo) << c.what;
    }
}

TEST_F(SwipeParse, HttpBodiesAreNeverIdentityBlocks) {
    // Over 1500 bytes, which outside HTTP is taken as an identity block.
    std::string body = "12345678|1|D|" + std::string(1500, 'z');
    EXPECT_EQ(parse(body, true).cardNo, "12345678");
    EXPECT_NE(parse(body, false).cardNo, "12345678") << "the same bytes outside HTTP are an identity block";
}

TEST_F(SwipeParse, OversizedIdentityBlockIsRefused) {
    // 2000 bytes reach the block limit, which, as with codes, refuses a length equal to it.
    SwipeRecord r = parse(std::string(2000, 'x'));
    EXPECT_FALSE(r.valid);
    EXPECT_NE(run.logText().find("非法数据被忽略：配置限制=2000，长度=2000，数据="), std::string::npos);
}

TEST_F(SwipeParse, SpecialIdForm) {
    const SwipeParseSettings special{true, true, false, {}};
    // Split at the last two '-': before them the info, then the number, then the valid-from text.
    SwipeRecord r = parse("Lobby-887766-20301231XYZ", false, special);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.info, "Lobby");
    EXPECT_EQ(r.cardNo, "887766");
    EXPECT_EQ(r.validFrom, "20301231");
    // Earlier dashes stay in the info.
    EXPECT_EQ(parse("North-Lobby-887766-2030", false, special).info, "North-Lobby");
    // Fewer than two dashes, or an empty body, is refused.
    for (const char* refused : {"Lobby887766", "Lobby-887766", "", "-"}) EXPECT_FALSE(parse(refused, false, special).valid) << refused;
    // An empty info is still accepted.
    EXPECT_TRUE(parse("-1-2", false, special).valid);
    EXPECT_EQ(run.logText().find("消息解析结果"), std::string::npos) << "no parse-result line in this form";
}

// The parse itself logs and writes nothing: what is to be logged or kept
// comes out in the notes, and parseSwipe logs and keeps it.
TEST(SwipeParseAlone, ParseLeavesLinesAndFilesToItsCaller) {
    // Each case gets its own run folder, so files and log lines from one case cannot satisfy the
    // next.
    TableLookup lookup;
    SwipeParseSettings debugText;
    debugText.idBlock.debugTextFile = true;
    const SwipeParseSettings special{true, true, false, {}};
    const struct {
        const char* what;
        std::string body;
        SwipeParseSettings settings;
        SwipeParseNotes notes;
        std::string logged;  // by parseSwipe (complaints are summarised: other tests may have had theirs)
        std::vector<std::string> files;
    } cases[] = {
        {"undecodable block", idCardBody(idTextArea({}), "x|1|D"), {}, {false, false, false, 4, false, {}},
         "消息解析结果", {"xml/msg-00000005-bad(Parse2ndMsg)-1.bin", "xml/msg-00000005-bad(Parse2ndMsg)-4.bin"}},
        {"card with ./id.txt", idCardBody(citizenCardArea(), "x|1|D"), debugText, {false, false, false, 0, true, {}},
         "消息解析结果", {"id.txt"}},
        {"oversized block", std::string(2000, 'x'), {}, {false, true, false, 0, false, {}}, "消息解析结果", {}},
        {"overlong code", std::string(200, 'Q') + "|1|D", {}, {false, false, true, 0, false, {}},
         "消息解析结果", {}},
        {"special id", "Lobby-887766-20301231", special, {true, false, false, 0, false, {}},
         "时间 = ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        const std::string before = folder.logText();
        SwipeParseNotes notes;
        std::string photo;
        // parseSwipeFields must leave the log and the working folder as they were and report
        // everything in notes.
        parseSwipeFields(c.body, kSource, lookup, false, c.settings, photo, notes);
        EXPECT_EQ(folder.logText(), before);
        EXPECT_FALSE(std::filesystem::exists("xml"));
        EXPECT_FALSE(std::filesystem::exists("id.txt"));
        EXPECT_EQ(notes.specialIdRead, c.notes.specialIdRead);
        EXPECT_EQ(notes.oversizedBlock, c.notes.oversizedBlock);
        EXPECT_EQ(notes.overlongCode, c.notes.overlongCode);
        EXPECT_EQ(notes.failedIdAttempts, c.notes.failedIdAttempts);
        EXPECT_EQ(notes.idCardDecoded, c.notes.idCardDecoded);

        // The 5 passed here appears as eight digits in the names of the files written for failed
        // identity attempts; the first and fourth of the four are checked.
        parseSwipe(c.body, kSource, lookup, false, c.settings, 5);
        EXPECT_NE(folder.logText().find(c.logged, before.size()), std::string::npos) << folder.logText();
        for (const std::string& file : c.files) EXPECT_TRUE(std::filesystem::exists(file)) << file;
        if (std::filesystem::exists("id.txt")) {
            // id.txt starts with the name, a space and the gender text.
            EXPECT_EQ(readFileBytes("id.txt").substr(0, 7), "张三 男");
        }
    }
}

}  // namespace
