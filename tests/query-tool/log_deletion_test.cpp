// Deleting all records and changing the password, with scripted answers,
// against the real settings file and database.

#include "query-tool/model/log_deletion.h"

#include <deque>
#include <gtest/gtest.h>

#include "query-tool/model/query_settings.h"
#include "tests/query-tool/record_database.h"

namespace {

// Answers in order; remembers what was asked and told.
class ScriptedPrompts : public OperatorPrompts {
public:
    // `yes` is the answer to every confirm; the passwords are handed out front first, one per
    // askPassword call.
    ScriptedPrompts(bool yes, std::deque<std::optional<std::string>> passwords)
        : yes_(yes), passwords_(std::move(passwords)) {}
    // Each question is recorded before answering, so a test can check which prompts appeared and
    // in what order.
    bool confirm(const std::string& question) override {
        asked.push_back(question);
        return yes_;
    }
    std::optional<std::string> askPassword(const std::string& prompt) override {
        asked.push_back(prompt);
        // An exhausted script answers nullopt, the same as a cancelled prompt, so a test that
        // expects no password prompt can pass an empty deque.
        if (passwords_.empty()) return std::nullopt;
        std::optional<std::string> next = passwords_.front();
        passwords_.pop_front();
        return next;
    }
    // Messages are only collected; deleteWith and changeWith return this list.
    void tell(const std::string& message) override { told.push_back(message); }
    std::vector<std::string> asked;
    std::vector<std::string> told;

private:
    bool yes_;
    std::deque<std::optional<std::string>> passwords_;
};

// The default password's digest is pinned to a fixed hex string; with nothing stored only "604251"
// is accepted, and with a stored digest only the password it was made from is accepted.
TEST(DeletePassword, DigestOfPasswordAndFixedText) {
    EXPECT_EQ(deletePasswordDigest("604251"), "5c11be80f07aa96aed32ac170151e634");
    EXPECT_TRUE(passwordMatches("604251", ""));
    EXPECT_FALSE(passwordMatches("604252", ""));
    EXPECT_TRUE(passwordMatches("新密码", deletePasswordDigest("新密码")));
    EXPECT_FALSE(passwordMatches("604251", deletePasswordDigest("新密码")));
}

class LogDeletion : public ::testing::Test {
protected:
    // Every test starts from two stored records, so a deletion shows as the count going from 2 to
    // 0.
    void SetUp() override { db.store({swipe("2026-12-12 08:00:00", "1"), swipe("2026-12-12 09:00:00", "2")}); }
    // Fresh prompts for each call; only the told messages come back, and the asked list is
    // dropped.
    std::vector<std::string> deleteWith(bool yes, std::deque<std::optional<std::string>> passwords) {
        ScriptedPrompts prompts(yes, std::move(passwords));
        deleteAllLogs(prompts, db.configPath());
        return prompts.told;
    }
    std::vector<std::string> changeWith(std::deque<std::optional<std::string>> passwords) {
        ScriptedPrompts prompts(true, std::move(passwords));
        changeDeletePassword(prompts, db.configPath());
        return prompts.told;
    }
    using Told = std::vector<std::string>;
    RecordDatabase db;
};

TEST_F(LogDeletion, RefusalsTouchNeitherDatabaseNorSettings) {
    struct Case {
        const char* what;
        bool yes;
        std::deque<std::optional<std::string>> passwords;
        Told told;
    };
    const std::vector<Case> cases = {
        {"answered no", false, {"604251"}, {}},
        {"wrong password", true, {"123456"}, {"密码错误，删除日志操作取消！"}},
        {"cancelled prompt", true, {std::nullopt}, {"密码错误，删除日志操作取消！"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deleteWith(c.yes, c.passwords), c.told) << c.what;
        // The cases share one database, so a deletion in an earlier case would also fail the later
        // counts.
        EXPECT_EQ(db.storedCount(), 2) << c.what;
    }
    // The digest still reads empty, so no refusal wrote a password into the settings.
    EXPECT_EQ(storedPasswordDigest(db.configPath()), "");
}

TEST_F(LogDeletion, DefaultPasswordDeletesEveryRecord) {
    ScriptedPrompts prompts(true, {"604251"});
    deleteAllLogs(prompts, db.configPath());
    // With the shipped settings, confirmation comes first and the password prompt second.
    EXPECT_EQ(prompts.asked, (Told{"确定要删除所有日志吗？", "请输入删除保护密码："}));
    EXPECT_EQ(prompts.told, (Told{"操作成功！"}));
    EXPECT_EQ(db.storedCount(), 0);
}

TEST_F(LogDeletion, WithoutProtectionOnlyTheQuestionIsAsked) {
    // Setting enable-xstr2 to "0" removes the password prompt; otherwise the empty script would
    // answer nullopt and the deletion would be refused.
    writeString("common", "enable-xstr2", "0", db.configPath());
    ScriptedPrompts prompts(true, {});
    deleteAllLogs(prompts, db.configPath());
    EXPECT_EQ(prompts.asked, (Told{"确定要删除所有日志吗？"}));
    EXPECT_EQ(prompts.told, (Told{"操作成功！"}));
    EXPECT_EQ(db.storedCount(), 0);
}

TEST_F(LogDeletion, ChangedPasswordReplacesTheDefault) {
    // The change takes the old password, then the new one twice; on success the new password's
    // digest is written to the settings.
    EXPECT_EQ(changeWith({"604251", "新密码1", "新密码1"}), (Told{"操作成功！"}));
    EXPECT_EQ(storedPasswordDigest(db.configPath()), deletePasswordDigest("新密码1"));

    // Once a digest is stored, the default password no longer deletes.
    EXPECT_EQ(deleteWith(true, {"604251"}), (Told{"密码错误，删除日志操作取消！"}));
    EXPECT_EQ(db.storedCount(), 2);
    EXPECT_EQ(deleteWith(true, {"新密码1"}), (Told{"操作成功！"}));
    EXPECT_EQ(db.storedCount(), 0);
}

TEST_F(LogDeletion, FailedChangesKeepTheStoredDigest) {
    struct Case {
        const char* what;
        std::deque<std::optional<std::string>> passwords;
        Told told;
    };
    // A cancelled new password or repetition ends without any message, while a wrong or cancelled
    // old password is told.
    const std::vector<Case> cases = {
        {"wrong old password", {"000000", "a", "a"}, {"密码错误，修改密码操作取消！"}},
        {"cancelled old password", {std::nullopt}, {"密码错误，修改密码操作取消！"}},
        {"cancelled new password", {"604251", std::nullopt}, {}},
        {"cancelled repetition", {"604251", "a", std::nullopt}, {}},
        {"repetition differs", {"604251", "a", "b"}, {"两次输入的密码不一致！"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(changeWith(c.passwords), c.told) << c.what;
        EXPECT_EQ(storedPasswordDigest(db.configPath()), "") << c.what;
    }
}

TEST_F(LogDeletion, StatementErrorIsReported) {
    // The delete statement comes from the settings key delstr; aiming it at a missing table makes
    // it fail, so the failure is told and both records stay.
    writeString("db", "delstr", "DELETE FROM no_such_table", db.configPath());
    EXPECT_EQ(deleteWith(true, {"604251"}), (Told{"操作失败！"}));
    EXPECT_EQ(db.storedCount(), 2);
}

}  // namespace
