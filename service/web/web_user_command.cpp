/*
 * Sets a console account from the command line: checks the name, reads the password from stdin
 * (twice, with echo off, when stdin is a terminal), requires a minimum length, and writes the
 * account to the configured accounts file; it returns 0 when written, 1 when the file cannot be
 * written and 2 for bad input.
 */
#include "service/web/web_user_command.h"

#include <cstdio>
#include <iostream>
#include <termios.h>
#include <unistd.h>

#include "service/web/web_settings.h"
#include "utility/text/charset.h"

namespace tolvane::web {

namespace {

constexpr std::size_t kShortestPassword = 8;

// Texts are kept as GBK and converted to UTF-8 for output.
void say(const std::string& gbk) { std::fputs(gbkToUtf8(gbk).c_str(), stderr); }

// One line of stdin, without its line end; echo off while a terminal reads it.
std::optional<std::string> readPassword(const char* prompt, bool terminal) {
    termios saved{};
    if (terminal) {
        say(prompt);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // The terminal settings are restored before the result is checked, so a failed read still
    // turns echo back on.
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The typed newline was not echoed, so one is written to end the prompt's line.
        std::fputs("\n", stderr);
    }
    if (!got) return std::nullopt;
    // Drops a CR left by CRLF input.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

int setWebUserFromInput(const std::string& name, Role role) {
    if (!validAccountName(name)) {
        say("账户名只能由字母、数字和._-@组成，最长64个字符\n");
        return 2;
    }
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    const std::optional<std::string> password = readPassword("密码：", terminal);
    if (!password) {
        say("没有读到密码\n");
        return 2;
    }
    // Only a terminal is asked twice. A failed second read gives nullopt, which differs from the
    // password and is refused too.
    if (terminal && readPassword("再输入一次：", true) != password) {
        say("两次输入的密码不同，账户未设置\n");
        return 2;
    }
    // Counts bytes, so a multibyte character counts more than once.
    if (password->size() < kShortestPassword) {
        say("密码至少要8个字符，账户未设置\n");
        return 2;
    }
    const AccountFile accounts(loadWebSettings().accountsFile);
    if (!accounts.set(name, role, *password)) {
        say("无法写入账户文件" + accounts.path() + "\n");
        return 1;
    }
    say("账户" + name + "（" + roleName(role) + "）已写入" + accounts.path() + "\n");
    return 0;
}

}  // namespace tolvane::web
