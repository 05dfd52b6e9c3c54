#include "photo-watcher/watcher_main.h"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <unistd.h>

#include "photo-watcher/watch_pass.h"
#include "photo-watcher/watcher_settings.h"
#include "utility/log/console_output.h"
#include "utility/crash/crash_handler.h"
#include "utility/process/folder_lock.h"
#include "utility/process/program_directory.h"
#include "utility/process/running_flag.h"
#include "utility/text/charset.h"
#include "utility/vendor/photo_decoder.h"

namespace {

const char* const kPidFile = "tolpix.pid";
const std::chrono::milliseconds kPassInterval(500);

// Converted before the handler is installed: the handler may only write().
std::string interruptLine;

void onInterrupt(int) {
    clearServiceRunning();
    const ssize_t written = ::write(STDOUT_FILENO, interruptLine.data(), interruptLine.size());
    (void)written;
}

void installInterruptHandler() {
    interruptLine = gbkToUtf8("检测到退出信号\n");
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // The service blocks these signals in all its threads, and a spawned
    // child inherits that mask.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &interrupts, nullptr);
}

}  // namespace

int watcherMain() {
    installInterruptHandler();
    installCrashHandler(kCrashEndQuietly, loadWatcherSettings().restartCommand);
    enterProgramDirectory();

    // The service asks this lock whether a watcher runs; it is held until
    // the process ends, however it ends.
    FolderLock pidLock(kPidFile);
    if (!pidLock.held()) {
        printConsole("tolpix: 本目录已有一个tolpix在运行（tolpix.pid被占用），本次不启动\n");
        return 1;
    }
    pidLock.writeContent(std::to_string(::getpid()));
    removeLeftoverTemporaries();

    PhotoDecoder& decoder = processPhotoDecoder();
    // The flag is tested between passes only: an interrupt ends the loop
    // after the current pass and one more sleep.
    for (unsigned long long pass = 1; serviceRunning(); ++pass) {
        runWatchPass(decoder, pass);
        std::this_thread::sleep_for(kPassInterval);
    }
    return 0;
}
