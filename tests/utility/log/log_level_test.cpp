#include "utility/log/log_level.h"

#include <gtest/gtest.h>
#include <string>

#include "utility/text/charset.h"

namespace {

TEST(LogLevel, UnlabelledLinesAreJudgedByTheirOwnWords) {
    struct Case {
        const char* text;
        LogLevel level;
    } cases[] = {
        {"服务启动完成\n", LogLevel::Info},
        {"错误：获取数据库连接失败！", LogLevel::Error},
        {"上传记录失败，没有返回数据\n", LogLevel::Error},
        {"ＥＲＲＯＲ：打开监听端口失败(Failed to open port = 50000)\n", LogLevel::Error},
        {"ERROR：照片无法保存：img/1.bmp\n", LogLevel::Error},
        {"failed to connect updown server\n", LogLevel::Error},
        {"message format error\n", LogLevel::Error},
        {"警告：来自相同的源地址的连接已经存在，断开现有连接\n", LogLevel::Warning},
        {"Warning: disk almost full\n", LogLevel::Warning},
        {"记录日志目录无法创建：journal（Permission denied）\n", LogLevel::Error},
        {"通信管道：没有可用的管道，丢弃发往 1.2.3.4:5 的数据\n", LogLevel::Warning},
        // Both: the graver wins, wherever it stands.
        {"警告：重试失败\n", LogLevel::Error},
        {"DEBUG：检查时段失败\n", LogLevel::Debug},
        // A key may name the failure; a value is what was reported.
        {"错误：打开文件失败=log/x.txt\n", LogLevel::Error},
        {"消息解析结果：姓名=张错误,控制器结果=时段错误(2),消息类型=刷卡\n", LogLevel::Info},
        {"记录：结果=读写卡失败；门=1\n", LogLevel::Info},
        {"记录：结果=读写卡失败；门=1，写入失败\n", LogLevel::Error},
        {"记录：信息=warning error fail\n", LogLevel::Info},
        // A tally of failures is no failure.
        {"权限同步已确认，控制器=D1，成功3条，失败0条，待下次0条\n", LogLevel::Info},
        {"失败\n", LogLevel::Error},
        // 笆О堋 is B0CA A7B0 DCA1 and 创砦蟆 B4B4 EDCE F3A1: the bytes of 失败
        // (CA A7 B0 DC) and 错误 (B4 ED CE F3) across characters are no words.
        {"数据：笆О堋\n", LogLevel::Info},
        {"数据：创砦蟆\n", LogLevel::Info},
        {"", LogLevel::Info},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(levelOfText(c.text), c.level) << gbkToUtf8(c.text);
    }
}

TEST(LogLevel, JournalPrefixesAreSdDaemonPriorities) {
    EXPECT_STREQ(journalPrefix(LogLevel::Error), "<3>");
    EXPECT_STREQ(journalPrefix(LogLevel::Warning), "<4>");
    EXPECT_STREQ(journalPrefix(LogLevel::Info), "<6>");
    EXPECT_STREQ(journalPrefix(LogLevel::Debug), "<7>");
}

}  // namespace
