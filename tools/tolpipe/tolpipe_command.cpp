/*
 * Turns one tolpipe command line into a PipeRequest, sends it over the service's management socket
 * with callPipe, and prints the replies. list and update go out with target address "0". send
 * carries a hex frame either to one connection given by --address (direct mode, whose answers are
 * printed but never checked) or to a device id or every device, where replies are counted per
 * source to pick the exit code. Usage errors print kUsage to err and return 2; an unreadable file,
 * an unreachable or silent service, or a short send returns 1.
 */
#include "tools/tolpipe/tolpipe_command.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>

#include "service/management/pipe_messages.h"
#include "service/management/pipe_socket.h"
#include "utility/process/program_directory.h"
#include "utility/text/file_name.h"

using namespace tolvane::management;

namespace {

// Printed to out for --help and to err after every usage error.
const char* const kUsage =
    "usage: tolpipe [--socket PATH] COMMAND\n"
    "  list                        the devices online, one a line:\n"
    "                              id,short id,address,udp,last heard\n"
    "  send [OPTIONS] HEX          a controller frame, given in hex\n"
    "       --address IP:PORT      to that connection only (direct mode, no answers)\n"
    "       --device ID            to the device with that id (default: every device)\n"
    "       --timeout MS           wait this long after the last answer (default 5000)\n"
    "       --count N              answers expected per device (default 0: all that come)\n"
    "  update FILE                 sets the device ids of the listed connections from\n"
    "                              \"ip:port=device id\" lines (\"-\": standard input);\n"
    "                              the service closes every connection not listed\n"
    "  --help                      this text\n"
    "PATH defaults to run/kavri-z4.sock in the service's folder (the folder tolpipe\n"
    "is installed in); a PATH given is taken from the current directory.\n"
    "Exit code: 0 done, 1 the service did not answer, or a send got fewer answers\n"
    "than asked for (none, or fewer than --count from a device), 2 a usage error.\n";

// Whitespace anywhere is dropped first, so "01 0a" and "010A" both give the bytes 0x01 0x0a; an
// odd digit count or a non-hex character gives nullopt, while empty text gives an empty string.
std::optional<std::string> fromHex(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
    if (digits.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return std::nullopt;
        // Exactly two checked hex digits, so the value is 0..255 and stoi cannot throw here.
        bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Lower-case, two digits per byte, no separators: the bytes 0xAB 0x01 print as "ab01".
std::string toHex(const std::string& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text.push_back(kDigits[c >> 4]);
        text.push_back(kDigits[c & 0x0F]);
    }
    return text;
}

// "-" reads standard input to its end; a file that cannot be opened, or a read that sets badbit,
// gives nullopt, which the caller reports with exit code 1.
std::optional<std::string> readUpdateText(const std::string& source) {
    if (source == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::ifstream file(source, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), {});
    if (file.bad()) return std::nullopt;
    return text;
}

// Plain digits only, at most nine, so stoi cannot overflow an int (999999999 is the largest);
// signs, spaces and empty text give nullopt, and "0" is accepted.
std::optional<int> number(const std::string& text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        text.size() > 9)
        return std::nullopt;
    return std::stoi(text);
}

int usageError(std::ostream& err, const std::string& why) {
    err << "tolpipe: " << why << "\n" << kUsage;
    return 2;
}

// A send that reached no device, or fewer answers than --count from one,
// did not do what was asked. The service sends only to devices it holds and
// forwards their answers; it cannot say which device it did not find.
bool answeredAsAsked(const std::map<std::string, int>& answersPerSource, const PipeRequest& request,
                     std::ostream& err) {
    // An empty map means not a single reply could be parsed, whichever device was meant.
    if (answersPerSource.empty()) {
        err << "tolpipe: no device answered (" << (request.targetDevice.empty() ? "none" : request.targetDevice)
            << " connected, or no answer within the time-out)\n";
        return false;
    }
    bool asAsked = true;
    for (const auto& [source, answers] : answersPerSource) {
        // With the default expectedCount of 0 every source passes, so only the empty case above
        // fails.
        if (answers >= request.expectedCount) continue;
        err << "tolpipe: " << answers << " of " << request.expectedCount << " answers from " << source << "\n";
        asAsked = false;
    }
    return asAsked;
}

}  // namespace

// --help counts only as the very first argument, and --socket only before the command; "--socket"
// with nothing after it is itself taken as an unknown command.
int runTolpipe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Installed beside the service: its socket, wherever tolpipe is run from.
    std::string path = fsName(programDirectory() + "/" + pipeSocketPath("kavri-z4"));
    std::size_t i = 0;
    if (i < args.size() && args[i] == "--help") {
        out << kUsage;
        return 0;
    }
    if (i + 1 < args.size() && args[i] == "--socket") {
        path = args[i + 1];
        i += 2;
    }
    if (i >= args.size()) return usageError(err, "no command");
    const std::string command = args[i++];

    PipeRequest request;
    int waitMs = 5000;
    bool direct = false;
    if (command == "list") {
        if (i != args.size()) return usageError(err, "list takes no arguments");
        // list sends no body; waitMs stays at 5000.
        request.targetAddress = "0";
        request.code = kPipeListDevices;
    } else if (command == "update") {
        if (i + 1 != args.size()) return usageError(err, "update wants one file");
        std::optional<std::string> text = readUpdateText(args[i]);
        if (!text) {
            err << "tolpipe: cannot read " << args[i] << "\n";
            return 1;
        }
        // The service closes every connection not listed, so a text with no parseable line would
        // close them all; it is refused as a usage error before anything is sent.
        if (parseDeviceIdUpdate(*text).empty())
            return usageError(err, "no \"ip:port=device id\" line in " + args[i] + " (it would close every connection)");
        // The body has to fit in one request together with the header.
        if (text->size() > kPipeRequestLimit - kPipeHeaderSize) return usageError(err, args[i] + " is too long");
        request.targetAddress = "0";
        request.code = kPipeUpdateDeviceIds;
        request.body = *text;
    } else if (command == "send") {
        std::optional<std::string> frame;
        bool toAddress = false, toDevice = false;
        // Options and the frame may come in any order. The first argument not starting with "--"
        // is the frame; a second such argument, or an option given no value, ends up as
        // "unexpected".
        for (; i < args.size(); ++i) {
            const std::string& a = args[i];
            bool hasValue = i + 1 < args.size();
            if (a == "--address" && hasValue) {
                request.targetAddress = args[++i];
                toAddress = true;
            } else if (a == "--device" && hasValue) {
                request.targetDevice = args[++i];
                toDevice = true;
            } else if ((a == "--timeout" || a == "--count") && hasValue) {
                std::optional<int> value = number(args[++i]);
                if (!value) return usageError(err, a + " wants a number");
                (a == "--timeout" ? request.timeoutMs : request.expectedCount) = *value;
            } else if (!frame && a.rfind("--", 0) != 0) {
                frame = fromHex(a);
                if (!frame || frame->empty()) return usageError(err, "the frame is not hex bytes");
            } else {
                return usageError(err, "unexpected " + a);
            }
        }
        if (!frame) return usageError(err, "send wants a frame");
        // Which of the two was meant cannot be told; the order of the options must not decide it.
        if (toAddress && toDevice) return usageError(err, "--address and --device exclude each other");
        // Only --address makes the send direct; its device field is then "0".
        direct = toAddress;
        if (direct) request.targetDevice = "0";
        // An --address of "0" is refused, as is one whose length reaches kPipeAddressWidth.
        if (request.targetAddress == "0" || request.targetAddress.size() >= kPipeAddressWidth)
            return usageError(err, "--address wants IP:PORT");
        if (request.targetDevice.size() >= kPipeDeviceWidth) return usageError(err, "--device is too long");
        request.body = *frame;
        // The client waits at least 5000 ms: --timeout 8000 makes it wait 8000, while --timeout
        // 1000 still reaches the service but the client waits 5000.
        waitMs = std::max(waitMs, request.timeoutMs);
    } else {
        return usageError(err, "unknown command " + command);
    }

    // The service may wait the whole time-out after each answer.
    auto answers = callPipe(path, buildPipeRequest(request), waitMs + 2000, 100000);
    // No result at all is reported as the service not answering on that path.
    if (!answers) {
        err << "tolpipe: the service does not answer on " << path << "\n";
        return 1;
    }
    // A service busy with another client takes the connection but answers
    // too late; it drops the request once it sees tolpipe has gone.
    if (answers->empty()) {
        err << "tolpipe: no answer within " << waitMs + 2000 << " ms (the service may be busy); a request still waiting is dropped once tolpipe has gone\n";
        return 1;
    }
    // A list that brought back no parseable reply is a failure even if something came back.
    if (command == "list" && !std::any_of(answers->begin(), answers->end(),
                                          [](const std::string& m) { return parsePipeReply(m).has_value(); })) {
        err << "tolpipe: no device list came back (more devices than one answer holds?)\n";
        return 1;
    }
    std::map<std::string, int> answersPerSource;
    for (const std::string& message : *answers) {
        auto reply = parsePipeReply(message);
        if (!reply) continue;  // the closing "xxx"
        ++answersPerSource[reply->source];
        if (command == "list") {
            // The list text ends at the first NUL, and each ';'-separated entry goes on its own
            // line: "a;b" prints two lines, and a trailing ';' adds no empty line, since the loop
            // stops once start reaches the end.
            std::string text = reply->body.substr(0, reply->body.find('\0'));
            for (std::size_t start = 0; start < text.size();) {
                std::size_t end = text.find(';', start);
                out << text.substr(start, end - start) << "\n";
                if (end == std::string::npos) break;
                start = end + 1;
            }
        } else {
            // One line per reply: its source, a space, then the body in hex.
            out << reply->source << " " << toHex(reply->body) << "\n";
        }
    }
    // Direct sends skip the check, so they exit 0 even when no answer came.
    if (command == "send" && !direct && !answeredAsAsked(answersPerSource, request, err)) return 1;
    return 0;
}
