/*
 * Runs a copy of the tolvane binary from its own temporary folder and watches it from outside. The
 * config helpers rewrite config.ini text by plain string search. The constructor writes the copied
 * binary and the config into the folder. start() spawns the copy with standard output in
 * console.txt and standard error in stderr.txt. The wait and read methods poll files and waitpid
 * at short intervals. Log and console reads wait until the file stops changing, because the
 * service writes them a moment later.
 */
#include "tests/support/service_process.h"

#include <cstdlib>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "utility/text/file_name.h"

extern char** environ;

std::string withoutConsole(std::string config) {
    // The newlines on both sides make only the whole line "port=8480" match. 11 is the length of
    // that text with its newlines. For example, "a\nport=8480\nb" becomes "a\nport=0\nb".
    const std::size_t webPort = config.find("\nport=8480\n");
    if (webPort != std::string::npos) config.replace(webPort, 11, "\nport=0\n");
    return config;
}

std::string shippedServiceConfig(const std::string& sourceDir, unsigned short port,
                                 const std::vector<std::pair<std::string, std::string>>& values) {
    std::string config = readFileBytes(sourceDir + "/config/config.ini");
    // 11 is the length of "\nport=50000", so the newline stays and only the number changes: with
    // port 6001 this becomes "\nport=6001". 27 is the length of the anti-passback line.
    config.replace(config.find("\nport=50000"), 11, "\nport=" + std::to_string(port));
    config.replace(config.find("antiback-service-port=65534"), 27, "antiback-service-port=0");
    config = withoutConsole(config);
    for (const auto& [key, value] : values) {
        // The replaced range runs from just after the leading newline to just before the next one,
        // so the whole line becomes key=value. For example, "\nlevel=3\n" with {"level","5"}
        // becomes "\nlevel=5\n".
        std::size_t at = config.find("\n" + key + "=");
        std::size_t end = config.find('\n', at + 1);
        config.replace(at + 1, end - at - 1, key + "=" + value);
    }
    return config;
}

ServiceProcess::ServiceProcess(const std::string& binary, const std::string& configIni) {
    // start() runs this copy beside config.ini, not the `binary` path it came from.
    binary_ = dir_.file("tolvane");
    std::filesystem::copy_file(binary, binary_);
    writeFileBytes(dir_.file("config.ini"), configIni);
}

ServiceProcess::~ServiceProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ServiceProcess::start(const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string console = dir_.file("console.txt");
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, dir_.file("stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // argv[0] is the copy's path. args owns the strings, so the char* pointers in argv stay valid
    // through posix_spawn.
    std::vector<std::string> args{binary_};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // There is no chdir action, so the child inherits the test's working directory.
    int rc = posix_spawn(&pid, binary_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start tolvane");
    pid_ = pid;
}

void ServiceProcess::signal(int number) { ::kill(pid_, number); }

// Rereads the whole log every 20 ms. A log that does not exist yet reads as empty, so the loop
// simply keeps polling.
bool ServiceProcess::waitForLog(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (readFileBytes(logPath()).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls waitpid every 10 ms without blocking. After reaping, pid_ becomes -1, so the
    // destructor sends no kill.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

namespace {
// The service writes its log from a thread of its own, a moment after the
// line was logged: a reading is taken once the file has stopped growing.
std::string settledFileBytes(const std::string& path) {
    std::string text = readFileBytes(path);
    // Up to 100 rereads, 20 ms apart, about two seconds at most. It stops at the first two reads
    // that are equal.
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string again = readFileBytes(path);
        if (again == text) break;
        text = std::move(again);
    }
    return text;
}
}  // namespace

std::string ServiceProcess::logPath() const { return dir_.file(fsName("log/运行日志.txt")); }

std::string ServiceProcess::logText() const { return settledFileBytes(logPath()); }

long ServiceProcess::residentKib() const {
    // The VmRSS value in /proc/<pid>/status is in kB. strtol skips the spaces after the
    // 6-character tag and stops at " kB", so "VmRSS:   12345 kB" gives 12345. Once the process is
    // gone the file reads as empty and the result is 0.
    const std::string status = readFileBytes("/proc/" + std::to_string(pid_) + "/status");
    const std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

std::string ServiceProcess::consoleText() const { return settledFileBytes(dir_.file("console.txt")); }
