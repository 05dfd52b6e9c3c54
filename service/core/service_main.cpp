#include "service/core/service_main.h"

#include <ctime>
#include <system_error>
#include <thread>

#include "service/core/biz_handler.h"
#include "service/core/exit_signal.h"
#include "service/core/running_flag.h"
#include "service/core/startup_log_rollover.h"
#include "utility/config/config_access.h"
#include "utility/crash/crash_handler.h"
#include "utility/log/run_log.h"
#include "utility/process/program_directory.h"
#include "utility/text/file_name.h"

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
    (void)argv;
    const int exceptionMode = readInt("common", "exception-handler", 1);
    installCrashHandler(exceptionMode, readString("common", "exception-restart-cmd", "", 1024));
    installExitSignalHandler();

    enterProgramDirectory();
    makeDirectory("./log");
    makeDirectory("./data");
    static const bool deleteOldLog = readInt("data", "del-hist-log-file", 1) != 0;
    rollOverOversizedLog(kRunLogPath, deleteOldLog, std::time(nullptr));
    openLog(kRunLogPath);
    if (exceptionMode == kCrashResume)
        logLine("异常处理模式2（出错处继续执行）在本平台会立即再次出错，按模式1处理\n");

    setVerbose(argc != 1);

    BizHandler& biz = bizHandler();
    {
        ServiceThreads threads;
        try {
            if (readInt("port", "service-enabled", 0) != 0)
                threads.client = std::thread(&BizHandler::ClientThread, &biz);
            threads.maintain = std::thread(&BizHandler::MaintainThread, &biz);
            biz.startProxyThread();
        } catch (const std::system_error& error) {
            logLine("创建线程失败：%s\n", error.what());
            return -1;
        }

        biz.run(readInt("common", "sdk-reactor-type", 1));
        biz.stop();
    }
    biz.releaseReactor();
    closeLog();
    return 0;
}
