/*
 * Checks the lookups from controller codes to texts, the card number rendering, the identity check
 * character, and the ethnic and nationality tables. Unknown or unparsable codes map to an unknown
 * text rather than failing.
 */
#include "utility/tables/code_tables.h"

#include <gtest/gtest.h>

#include "utility/tables/identity_tables.h"

namespace {

TEST(CodeTables, ResultTextsAtTheirEdges) {
    struct Case {
        const char* code;
        const char* text;
    } cases[] = {{"0", "成功"}, {"3", "超次"}, {"33", "黑名单"}, {"39", "未知"}, {"41", "已挂失"},
                 {"42", "未知"}, {"", "未知"},   {"x", "未知"},   {"-1", "未知"}, {"041", "已挂失"}};
    // Codes are read as numbers, so 041 is 41. 39 falls in a gap and 42 lies past the end of the
    // table.
    for (const Case& c : cases) EXPECT_EQ(resultText(c.code), c.text) << c.code;
}

TEST(CodeTables, RecordTypesAndLogKinds) {
    EXPECT_EQ(recordTypeText("2"), "刷卡记录");
    EXPECT_EQ(recordTypeText("255"), "无效记录");
    EXPECT_EQ(recordTypeText("4"), "未知类型");
    EXPECT_EQ(recordTypeText(""), "未知类型");

    // Log kinds are padded with spaces to 16 bytes. Each Chinese character takes two GBK bytes, so
    // four characters get eight spaces and eight characters get none.
    EXPECT_EQ(logKindText("9"), std::string("远程操作") + std::string(8, ' '));
    EXPECT_EQ(logKindText("1"), "信号状态变化事件");
    EXPECT_EQ(logKindText("10"), std::string("未知") + std::string(12, ' '));
    for (const char* kind : {"0", "5", "10", ""}) EXPECT_EQ(logKindText(kind).size(), 16u) << kind;
}

TEST(CodeTables, OperationTextUsesTheLowByte) {
    EXPECT_EQ(operationText(0x10), "远程开门");
    // Only the low byte counts: 0x110 reads as 0x10, and 0x1A2 as the unlisted 0xA2.
    EXPECT_EQ(operationText(0x110), "远程开门");
    EXPECT_EQ(operationText(0xFF), "非法命令");
    EXPECT_EQ(operationText(0x1A2), "");
    EXPECT_EQ(operationText(0x01), "");
    int listed = 0;
    for (int code = 0; code < 256; ++code) listed += !operationText(code).empty();
    // 56 of the 256 low-byte codes have a text.
    EXPECT_EQ(listed, 56);
}

TEST(CodeTables, CardNumberRendering) {
    struct Case {
        std::uint32_t high, low;
        bool plainDecimal, forceLong;
        std::string expected;
    } cases[] = {
        // 17 digits take their identity check character
        {11010119, 900307123, false, false, std::string("11010119900307123") + identityCheckCharacter("11010119900307123")},
        {1, 2, false, true, "00000000010000000002"},
        {123456789, 5, false, false, "01234567890000000005"},  // 18 digits: no identity number
        {0, 11211316, false, false, "171,04660"},
        {0, 11211316, true, false, "0011211316"},
        {0, 0xFFFFFFFF, true, false, "4294967295"},
    };
    // With forceLong, both halves are padded to ten digits. 11211316 is 171 × 65536 + 4660 and
    // renders as its upper and lower 16 bits, the lower padded to five digits. plainDecimal
    // renders the low word as ten digits.
    for (const Case& c : cases)
        EXPECT_EQ(renderCardNumber(c.high, c.low, c.plainDecimal, c.forceLong), c.expected) << c.high << "/" << c.low;
}

TEST(CodeTables, IdentityCheckCharacter) {
    EXPECT_EQ(identityCheckCharacter("11010519491231002"), 'X');
    EXPECT_EQ(identityCheckCharacter("44030119900101001"), '2');
    // Fewer than 17 characters or a non-digit give no check character.
    EXPECT_EQ(identityCheckCharacter("1101051949123100"), '\0');
    EXPECT_EQ(identityCheckCharacter("1101051949123100A"), '\0');
}

TEST(IdentityTables, NamesAndUnknownCodes) {
    EXPECT_EQ(ethnicTableSize(), 58u);
    EXPECT_EQ(nationalityTableSize(), 237u);
    EXPECT_EQ(ethnicName("01"), "汉");
    EXPECT_EQ(ethnicName("46"), "崩龙");
    EXPECT_EQ(ethnicName("98"), "外国血统");
    // Codes must match exactly: 99 is not listed, 1 is not 01, and can is not CAN.
    EXPECT_EQ(ethnicName("99"), "未知");
    EXPECT_EQ(ethnicName("1"), "未知");
    EXPECT_EQ(nationalityName("CAN"), "加拿大");
    EXPECT_EQ(nationalityName("YUG"), "南斯拉夫");
    EXPECT_EQ(nationalityName("can"), "未知");
}

}  // namespace
