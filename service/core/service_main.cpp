#include "service/core/service_main.h"

#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <system_error>
#include <thread>

#include "service/core/biz_handler.h"
#include "service/core/command_line.h"
#include "service/core/exit_signal.h"
#include "utility/process/running_flag.h"
#include "service/core/startup_log_rollover.h"
#include "service/web/web_user_command.h"
#include "service/core/biz_settings.h"
#include "utility/crash/crash_handler.h"
#include "utility/log/run_log.h"
#include "utility/process/folder_lock.h"
#include "utility/process/program_directory.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

namespace tolvane::core {

const char* const kRunLogPath = "./log/运行日志.txt";

namespace {

// Threads main starts besides the proxy thread. They leave their loops when
// the running flag clears; main waits for them before closing the log.
struct ServiceThreads {
    std::thread client;
    std::thread maintain;

    ~ServiceThreads() {
        clearServiceRunning();
        if (client.joinable()) client.join();
        if (maintain.joinable()) maintain.join();
    }
};

}  // namespace

int serviceMain(int argc, char* argv[]) {
    switch (commandLineRequest(argc, argv)) {
    case CommandLineRequest::Help: std::fputs(gbkToUtf8(helpText()).c_str(), stdout); return 0;
    case CommandLineRequest::Version: std::fputs(gbkToUtf8(versionText()).c_str(), stdout); return 0;
    case CommandLineRequest::WebUser: {
        const auto arguments = webUserArguments(argc, argv);
        enterProgramDirectory();
        makeDirectory("./data");
        return web::setWebUserFromInput(arguments->name, *web::roleNamed(arguments->role));
    }
    case CommandLineRequest::Invalid:
        std::fputs(gbkToUtf8("用法：tolvane --web-user 名称 [--role viewer|operator]；tolvane --help 显示说明\n").c_str(), stderr);
        return 2;
    case CommandLineRequest::Run: break;
    }
    // Fixed thresholds: glibc otherwise raises them after a burst frees large
    // blocks, and the memory of the next burst stays resident in the threads'
    // heaps for good (a flood of one-off sources, a burst of log lines).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    const StartSettings start = loadStartSettings();
    installCrashHandler(start.exceptionMode, start.restartCommand);
    installExitSignalHandler();

    enterProgramDirectory();
    // Before anything in the folder is touched: the log and the settings
    // belong to the copy that holds the lock.
    FolderLock folderLock("./tolvane.lock");
    if (!folderLock.held()) {
        const std::string message =
            "tolvane: 本目录已有一个tolvane在运行（tolvane.lock被占用），本次不启动：" + programDirectory() + "\n";
        std::fputs(gbkToUtf8(message).c_str(), stderr);
        return 1;
    }
    // The folders the service writes to: a run folder made by hand lacks them.
    for (const char* folder : {"./log", "./data", "./img", "./bmp"}) makeDirectory(folder);
    rollOverOversizedLog(kRunLogPath, start.deleteOldLog, std::time(nullptr));
    openLog(kRunLogPath);
    if (start.exceptionMode == kCrashResume)
        logLine("异常处理模式2（出错处继续执行）在本平台会立即再次出错，按模式1处理\n");

    setVerbose(argc != 1);
    // A swipe logs a dozen lines: the message workers only queue them.
    startLogWriter();

    BizHandler biz;
    bool ran = true;
    {
        ServiceThreads threads;
        try {
            if (start.deskReader)
                threads.client = std::thread(&BizHandler::clientThread, &biz);
            threads.maintain = std::thread(&BizHandler::maintainThread, &biz);
            biz.startProxyThread();
        } catch (const std::system_error& error) {
            logLine("创建线程失败：%s\n", error.what());
            return -1;
        }

        ran = biz.run(start.reactorType);
        biz.stop();
    }
    biz.releaseReactor();
    closeLog();
    // A service that could not start must not look like one that stopped in order.
    return ran ? 0 : 1;
}

}  // namespace tolvane::core
