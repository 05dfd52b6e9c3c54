// tolpipe against a stand-in service on a real management socket: what it
// asks and how it prints what comes back.

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "service/management/pipe_messages.h"
#include "service/management/pipe_socket.h"
#include "tests/support/program_output.h"
#include "tests/support/run_folder.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_client.h"
#include "tools/tolpipe/tolpipe_command.h"
#include "utility/process/program_directory.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

using namespace tolvane::management;

namespace {

using std::chrono::milliseconds;

struct Outcome {
    int code = -1;
    std::string out, err;
};

// Runs tolpipe in this process through runTolpipe, catching its output and errors in string
// streams instead of starting the binary.
Outcome runWith(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Outcome o;
    o.code = runTolpipe(args, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
}

// tolpipe against the stand-in service's socket.
Outcome runOnTestSocket(const std::vector<std::string>& command) {
    // The relative socket path is the one StandInService listens on, so both resolve against the
    // same current directory.
    std::vector<std::string> args{"--socket", "run/test.sock"};
    args.insert(args.end(), command.begin(), command.end());
    return runWith(args);
}

// Serves one client: keeps its request and writes the given answers.
class StandInService {
public:
    // The listener is opened in the constructor, before the client runs, so the socket exists when
    // tolpipe connects; the thread takes one client within 5000, reads one request and writes
    // every answer whatever it asked.
    explicit StandInService(const std::string& path, std::vector<std::string> answers) {
        EXPECT_TRUE(listener_.open(path));
        thread_ = std::thread([this, answers] {
            int client = listener_.accept(5000);
            if (client < 0) return;
            // A failed read leaves the request empty, which makes parsePipeRequest fail in the
            // test.
            request = readPipeMessage(client, kPipeRequestLimit).value_or("");
            for (const std::string& a : answers) writePipeMessage(client, a);
            ::close(client);
        });
    }
    // Joins in the destructor too, because destroying a std::thread that is still joinable calls
    // std::terminate, as an early ASSERT would otherwise cause.
    ~StandInService() { finish(); }
    // The request the client sent, once the exchange is over.
    std::string finish() {
        if (thread_.joinable()) thread_.join();
        return request;
    }

private:
    PipeListener listener_;
    std::string request;
    std::thread thread_;
};

TEST(Tolpipe, CommandsBecomeRequestsAndAnswersArePrinted) {
    RunFolder run;
    // The bytes the hex arguments "55aa01" and "55 AA 01" must parse to, spaces and letter case
    // aside.
    const std::string frame("\x55\xAA\x01", 3);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> answers;
        PipeRequest expected;
        std::string out;
    } cases[] = {
        {"list",
         {"list"},
         {buildPipeListReply(2, "DEV01,1,127.0.0.1:5000,1,2026-01-02 03:04:05;,,127.0.0.1:5001,1,t;"), "xxx"},
         {"0", "", 0, 0, 2, ""},
         "DEV01,1,127.0.0.1:5000,1,2026-01-02 03:04:05\n,,127.0.0.1:5001,1,t\n"},
        {"send to all",
         {"send", "55aa01"},
         {buildPipeReply("127.0.0.1:5000", "\xAA\x10"), buildPipeReply("127.0.0.1:5001", "\xAA\x20")},
         {"", "", 0, 0, 0, frame},
         "127.0.0.1:5000 aa10\n127.0.0.1:5001 aa20\n"},
        {"send to a device",
         {"send", "--device", "DEV01", "--timeout", "300", "--count", "1", "55 AA 01"},
         {buildPipeReply("127.0.0.1:5000", "\xAA\x10")},
         {"", "DEV01", 300, 1, 0, frame},
         "127.0.0.1:5000 aa10\n"},
        {"update from a file",
         {"update", "ids.txt"},
         {"xxx"},
         {"0", "", 0, 0, 1, "127.0.0.1:5000=DEV01\r\n127.0.0.1:5001=DEV02\n"},
         ""},
        {"send direct",
         {"send", "--address", "127.0.0.1:5000", "55aa01"},
         {"xxx"},
         {"127.0.0.1:5000", "0", 0, 0, 0, frame},
         ""},
    };
    // The update case reads this file, and its body must arrive unchanged, \r\n included.
    writeFileBytes("ids.txt", "127.0.0.1:5000=DEV01\r\n127.0.0.1:5001=DEV02\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInService service("run/test.sock", c.answers);
        Outcome o = runOnTestSocket(c.args);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out, c.out);

        ParsedPipeRequest parsed = parsePipeRequest(service.finish());
        ASSERT_EQ(parsed.error, PipeRequestError::None);
        EXPECT_EQ(parsed.request.targetAddress, c.expected.targetAddress);
        EXPECT_EQ(parsed.request.targetDevice, c.expected.targetDevice);
        EXPECT_EQ(parsed.request.timeoutMs, c.expected.timeoutMs);
        EXPECT_EQ(parsed.request.expectedCount, c.expected.expectedCount);
        EXPECT_EQ(parsed.request.code, c.expected.code);
        EXPECT_EQ(parsed.request.body, c.expected.body);
    }
}

// Usage errors exit with 2, failures to read a file or reach the service with 1; runWith passes no
// --socket, so the default socket is used.
TEST(Tolpipe, UsageAndUnreachableService) {
    RunFolder run;
    writeFileBytes("empty.txt", "# nothing here\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string inErr;
    } cases[] = {
        {"no command", {}, 2, "no command"},
        {"unknown command", {"frob"}, 2, "unknown command frob"},
        {"list with arguments", {"list", "x"}, 2, "list takes no arguments"},
        {"send without frame", {"send"}, 2, "send wants a frame"},
        {"odd hex", {"send", "abc"}, 2, "not hex"},
        {"not hex", {"send", "zz"}, 2, "not hex"},
        {"timeout not a number", {"send", "--timeout", "-1", "00"}, 2, "--timeout wants a number"},
        {"device too long", {"send", "--device", std::string(20, 'D'), "00"}, 2, "--device is too long"},
        {"update without a file", {"update"}, 2, "update wants one file"},
        {"update from a missing file", {"update", "missing.txt"}, 1, "cannot read missing.txt"},
        // An update closes every connection it does not list.
        {"update without id lines", {"update", "empty.txt"}, 2, "no \"ip:port=device id\" line in empty.txt"},
        // The service's socket beside the program, not in the current directory.
        {"nobody listens", {"list"}, 1, "does not answer on " + fsName(programDirectory()) + "/run/kavri-z4.sock\n"},
        // The order of the options must not decide where the frame goes.
        {"address and device", {"send", "--address", "127.0.0.1:5000", "--device", "D", "00"}, 2, "exclude each other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = runWith(c.args);
        EXPECT_EQ(o.code, c.code);
        EXPECT_NE(o.err.find(c.inErr), std::string::npos) << o.err;
    }
    // Help goes to standard output and exits 0.
    Outcome help = runWith({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: tolpipe"), std::string::npos);
}

// Nothing done must not read as success: a busy service that never answers,
// and a list that did not come back. A full listen queue must not hang it.
TEST(Tolpipe, AnswersThatDoNotComeAreAFailure) {
    RunFolder run;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> answers;
        const char* inErr;
    } cases[] = {
        {"no answer at all", {"update", "ids.txt"}, {}, "no answer within"},
        {"a list without the list", {"list"}, {"xxx"}, "no device list came back"},
    };
    writeFileBytes("ids.txt", "127.0.0.1:5000=DEV01\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInService service("run/test.sock", c.answers);
        Outcome o = runOnTestSocket(c.args);
        EXPECT_EQ(o.code, 1);
        EXPECT_NE(o.err.find(c.inErr), std::string::npos) << o.err;
    }

    // A listener that never takes its connections: once its queue is full a
    // client gives up after its time-out instead of waiting in connect.
    PipeListener stuck;
    ASSERT_TRUE(stuck.open("run/stuck.sock"));
    std::vector<int> queued;
    // Up to 64 non-blocking connects to a listener that never accepts; the first that fails means
    // the queue is full and ends the loop.
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "run/stuck.sock");
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    // With a 300 time-out the call must give up with no value and return well within 10 s, not
    // block in connect.
    EXPECT_FALSE(callPipe("run/stuck.sock", "x", 300, 1).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The queued connections stay open until after the call so the queue stays full while it runs.
    for (int fd : queued) ::close(fd);
}

// A send is done when every device asked answered as often as --count says:
// a device the service does not hold, or one that answered less, is a
// failure, though the answers that came are printed. A direct send expects
// no answer.
TEST(Tolpipe, SendsWithFewerAnswersThanAskedFail) {
    RunFolder run;
    // Two replies from different addresses; the cases mix them to make a device answer fewer times
    // than --count asks.
    const std::string a = buildPipeReply("127.0.0.1:5000", "\xAA\x10");
    const std::string b = buildPipeReply("127.0.0.1:5001", "\xAA\x20");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> answers;
        int code;
        const char* inErr;
        std::string out;
    } cases[] = {
        {"unknown device", {"send", "--device", "NOPE", "00"}, {"xxx"}, 1, "no device answered (NOPE connected", ""},
        {"nobody at all", {"send", "00"}, {"xxx"}, 1, "no device answered (none connected", ""},
        {"one device short", {"send", "--count", "2", "00"}, {a, b, a}, 1, "1 of 2 answers from 127.0.0.1:5001",
         "127.0.0.1:5000 aa10\n127.0.0.1:5001 aa20\n127.0.0.1:5000 aa10\n"},
        {"as many as asked", {"send", "--count", "2", "00"}, {a, a}, 0, "", "127.0.0.1:5000 aa10\n127.0.0.1:5000 aa10\n"},
        {"all that come", {"send", "00"}, {b}, 0, "", "127.0.0.1:5001 aa20\n"},
        {"direct", {"send", "--address", "127.0.0.1:5000", "00"}, {"xxx"}, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInService service("run/test.sock", c.answers);
        Outcome o = runOnTestSocket(c.args);
        EXPECT_EQ(o.code, c.code) << o.err;
        EXPECT_NE(o.err.find(c.inErr), std::string::npos) << o.err;
        EXPECT_EQ(o.out, c.out);
    }
}

// The real program against a real service: the operator's view of the
// controllers, a frame sent through it, and a stop while a client hangs on.
TEST(TolpipeWithService, ListsSendsAndTheServiceStopsWithAClientConnected) {
    const unsigned short port = freeUdpPort();
    ServiceProcess service(TOLVANE_BINARY, shippedServiceConfig(SOURCE_DIR, port));
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(5000))) << gbkToUtf8(service.logText());
    const std::string kTolpipe = std::string(TOLPIPE_BINARY) + " ";
    const std::string socket = "--socket " + service.folder().file("run/kavri-z4.sock") + " ";

    UdpClient controller;
    // A 0xC9 datagram to the service gets two answers, 0xCA and then 0xC9, each within the default
    // two seconds.
    controller.sendTo(port, "\xC9");
    ASSERT_EQ(controller.receive(), "\xCA");
    ASSERT_EQ(controller.receive(), "\xC9");

    auto [listed, listCode] = runCommand(kTolpipe + socket + "list");
    EXPECT_EQ(listCode, 0) << listed;
    // The controller is listed with empty device fields, its own address and 1.
    EXPECT_NE(listed.find(",," + controller.addressText() + ",1,20"), std::string::npos) << listed;

    auto [sent, sendCode] = runCommand(kTolpipe + socket + "send --address " + controller.addressText() + " 55aa07");
    EXPECT_EQ(sendCode, 0) << sent;
    EXPECT_EQ(controller.receive(), std::string("\x55\xAA\x07", 3));

    // A device the service does not hold gets no answer within 200, so tolpipe exits 1.
    auto [unknown, unknownCode] = runCommand(kTolpipe + socket + "send --device NOPE --timeout 200 55aa07");
    EXPECT_EQ(unknownCode, 1) << unknown;
    EXPECT_NE(unknown.find("no device answered"), std::string::npos) << unknown;

    // Installed beside the service, tolpipe finds its socket from anywhere.
    const std::string besideTheService = service.folder().file("tolpipe");
    std::filesystem::copy_file(TOLPIPE_BINARY, besideTheService);
    // Run from the root folder, the copy beside the service finds the socket relative to its own
    // location.
    auto [fromElsewhere, elsewhereCode] = runCommand("cd / && " + besideTheService + " list");
    EXPECT_EQ(elsewhereCode, 0) << fromElsewhere;
    EXPECT_NE(fromElsewhere.find(controller.addressText()), std::string::npos) << fromElsewhere;

    // A client that connects and never asks must not hold the stop.
    int idle = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = service.folder().file("run/kavri-z4.sock");
    // The path must fit sun_path with room for the terminating zero that the zeroed address
    // already holds.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    service.signal(SIGTERM);
    // Waits at most three seconds; the idle connection is closed only after the wait, so it stays
    // open throughout the stop.
    auto status = service.waitForExit(milliseconds(3000));
    ::close(idle);
    ASSERT_TRUE(status.has_value()) << "still running with a management client connected";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    // The socket file must be gone once the service has exited.
    EXPECT_FALSE(std::filesystem::exists(path)) << "the socket file goes with the service";
}

}  // namespace
