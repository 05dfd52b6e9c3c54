/*
 * Classifies argv into one request and builds the help and version texts. Only an exact --help, -h
 * or --version as the sole argument, or a --web-user form, changes the outcome from Run.
 */
#include "service/core/command_line.h"

#include <cstring>

#include "utility/log/build_version.h"

namespace tolvane::core {

std::optional<WebUserArguments> webUserArguments(int argc, const char* const argv[]) {
    // The name must follow --web-user and must not start with '-', so "--web-user --role x" is
    // rejected.
    if (argc < 3 || std::strcmp(argv[1], "--web-user") != 0 || argv[2][0] == '-') return std::nullopt;
    WebUserArguments arguments;
    arguments.name = argv[2];
    if (argc == 3) return arguments;
    // Only exactly five arguments with --role followed by viewer or operator pass; "--web-user
    // NAME --role admin" gives nothing.
    if (argc != 5 || std::strcmp(argv[3], "--role") != 0) return std::nullopt;
    arguments.role = argv[4];
    if (arguments.role != "viewer" && arguments.role != "operator") return std::nullopt;
    return arguments;
}

CommandLineRequest commandLineRequest(int argc, const char* const argv[]) {
    // --web-user is checked before the argument count, so a malformed one is Invalid instead of
    // Run.
    if (argc >= 2 && std::strcmp(argv[1], "--web-user") == 0)
        return webUserArguments(argc, argv) ? CommandLineRequest::WebUser : CommandLineRequest::Invalid;
    // Extra arguments mean Run, so "--help x" still runs the service.
    if (argc != 2) return CommandLineRequest::Run;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return CommandLineRequest::Help;
    if (std::strcmp(argv[1], "--version") == 0) return CommandLineRequest::Version;
    return CommandLineRequest::Run;
}

std::string versionText() { return std::string("tolvane ") + packageVersion() + "\n"; }

std::string helpText() {
    return versionText() +
           "门禁控制器的主机服务：接收刷卡、事件和日志，判定通行，应答控制器，保存记录。\n"
           "\n"
           "用法：\n"
           "  tolvane            在程序所在的文件夹运行（读config.ini，写log/运行日志.txt）\n"
           "  tolvane <任意参数>  同上，并写详细日志\n"
           "  tolvane --help     显示本说明后退出\n"
           "  tolvane --version  显示版本后退出\n"
           "  tolvane --web-user 名称 [--role viewer|operator]\n"
           "                     设置网页控制台账户（默认viewer只读，operator可操作），\n"
           "                     密码从标准输入读取（终端上输入两次，不回显），写入data/web-accounts.txt后退出\n"
           "\n"
           "作为服务运行：systemctl start tolvane；日志：tolvane-log -f\n";
}

}  // namespace tolvane::core
