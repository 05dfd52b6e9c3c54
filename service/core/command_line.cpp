#include "service/core/command_line.h"

#include <cstring>

#include "utility/log/build_version.h"

namespace tolvane::core {

CommandLineRequest commandLineRequest(int argc, const char* const argv[]) {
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
           "\n"
           "作为服务运行：systemctl start tolvane；日志：tolvane-log -f\n";
}

}  // namespace tolvane::core
