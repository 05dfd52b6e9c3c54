/*
 * Runs the two password-guarded flows through OperatorPrompts, so the dialog and tests drive the
 * same steps. Deletion asks for confirmation, reloads the settings, checks the password only when
 * protection is on, then runs the configured delete statement on a pooled connection and commits
 * on release. A password is never compared as text: its salted digest is compared with the stored
 * one, or with the default's digest when none is stored.
 */
#include "query-tool/model/log_deletion.h"

#include "utility/log/console_output.h"
#include "query-tool/model/query_settings.h"
#include "utility/crypto/digest.h"
#include "utility/db/connection_pool.h"

const char* const kDefaultDeletePassword = "604251";
const char* const kPasswordPromptTitle = "请输入密码（默认密码为604251）";

namespace {

// A cancelled prompt counts as a wrong password, and the stored digest is read afresh on every
// check.
bool passwordAccepted(OperatorPrompts& prompts, const std::string& prompt, std::string_view configPath) {
    std::optional<std::string> typed = prompts.askPassword(prompt);
    return typed && passwordMatches(*typed, storedPasswordDigest(configPath));
}

}  // namespace

std::string deletePasswordDigest(const std::string& password) { return md5Hex(password + "clearnote"); }

bool passwordMatches(const std::string& typed, const std::string& storedDigest) {
    const std::string expected = storedDigest.empty() ? deletePasswordDigest(kDefaultDeletePassword) : storedDigest;
    return deletePasswordDigest(typed) == expected;
}

void deleteAllLogs(OperatorPrompts& prompts, std::string_view configPath) {
    if (!prompts.confirm("确定要删除所有日志吗？")) return;
    const QuerySettings settings = loadQuerySettings(configPath);
    if (settings.deleteProtected && !passwordAccepted(prompts, "请输入删除保护密码：", configPath)) {
        prompts.tell("密码错误，删除日志操作取消！");
        return;
    }
    PooledConnection connection(settings.databaseIndex, __FILE__, __LINE__);
    if (!connection) {
        printConsole("ERROR: failed to get connection\n");
        prompts.tell("打开数据库失败或者连接已用完！");
        return;
    }
    try {
        DbStream statement(*connection.get(), settings.deleteSql);
    } catch (const DbError& error) {
        connection.release(false, error.outage());
        printConsole("ERROR:" + exceptionReport(__FILE__, __LINE__, error) + "\n");
        prompts.tell("操作失败！");
        return;
    }
    // The statement has run by now, but a failed release is still reported to the operator as a
    // failed operation.
    if (!connection.release(true)) {
        printConsole("ERROR:unknown exception\n");
        prompts.tell("操作失败！");
        return;
    }
    prompts.tell("操作成功！");
}

void changeDeletePassword(OperatorPrompts& prompts, std::string_view configPath) {
    if (!passwordAccepted(prompts, "请输入原来的删除密码：", configPath)) {
        prompts.tell("密码错误，修改密码操作取消！");
        return;
    }
    std::optional<std::string> first = prompts.askPassword("请输入新的删除密码：");
    // Cancelling either prompt for the new password ends the flow without a message.
    if (!first) return;
    std::optional<std::string> second = prompts.askPassword("再次输入新密码：");
    if (!second) return;
    if (*first != *second) {
        prompts.tell("两次输入的密码不一致！");
        return;
    }
    if (!storePasswordDigest(deletePasswordDigest(*first), configPath)) {
        prompts.tell("保存密码失败！");
        return;
    }
    prompts.tell("操作成功！");
}
