// ctlsim: plays door controllers against a running tolvane over UDP.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "service/protocol/command_frames.h"
#include "service/protocol/envelope.h"
#include "tools/ctlsim/answer_check.h"
#include "utility/text/charset.h"

using namespace tolvane::protocol;

namespace {

using Clock = std::chrono::steady_clock;

// Printed as is by --help; the exit-code rule it states is applied by sendAndShow, sendReport and
// runLoad.
const char* const kHelp = R"(ctlsim - door controller simulator for tolvane (UDP)

usage: ctlsim [--host H] [--port P] [--wait MS] [--tcp] COMMAND [options]

  --tcp             one TCP connection per controller (messages carry a
                    4-byte length in front) instead of UDP
  --host H          service address (default 127.0.0.1)
  --port P          service port (default 50000)
  --wait MS         how long to listen for answers (default 1000)

commands:
  probe                          connection probe 0xC9; answer 0xC9, or 0xCB
                                 when a rights job waits for the device
  heartbeat --device ID          connection check (envelope kind 4) naming ID
  swipe --card N [--record R] [--device ID] [--result C] [--direction D]
        [--door K] [--time T]    synchronous swipe in the text form; with R > 0
                                 the service must acknowledge R (frame 0x4A)
  idcard --number N [--name NAME] [--record R] [--device ID]
                                 identity card block (text area, photo, tail)
  report --kind K|all [--card N] [--number ID] [--flag F] [--device ID] [--year Y]
                                 asynchronous report (envelope kind 1-10, or
                                 every kind in turn) and the answer it needs:
                                 0x44 with F for records and logs (1, 2, 3, 7;
                                 kind 2 and 3 carry record flag 1, so they are
                                 kept), 0x70 for a check (4), a time frame for
                                 a signal change from year Y (6, default 2013:
                                 an unset clock) and a time request (10);
                                 nothing for an application message (5); 0x56
                                 and 0x58 only when a rights job waits (8, 9)
  http --command TEXT            HTTP dot-command, e.g. ".heartbeat.a|b|c|d|e|DEV1|"
  load --controllers N --rate R --seconds S [--acked-file FILE] [--card-base B]
       [--progress P]            N controllers swiping at R swipes/s in all for
                                 S seconds; prints sent, acknowledged, lost and
                                 wrong answers, the acknowledgement latency
                                 (p50, p90, p99, max) and the rate it managed
                                 to send at (rate_sent); FILE gets the card
                                 numbers of the acknowledged swipes (cards
                                 B+1, B+2, ...; B defaults to 20000000); with
                                 P, a line "progress t= sent= acked=" every P
                                 seconds while it runs

Every answer is checked (frame layout, checksum, acknowledged number) and
printed; the exit code is 1 when an answer was wrong or missing.
)";

// The parsed command line: host, port and wait have their own fields, and every other --key value
// pair lands in values, where each command reads its options through get and number.
struct Options {
    std::string host = "127.0.0.1";
    int port = 50000;
    int waitMs = 1000;
    std::string command;
    std::map<std::string, std::string> values;
    bool tcp = false;

    std::string get(const std::string& key, const std::string& fallback = "") const {
        auto it = values.find(key);
        return it == values.end() ? fallback : it->second;
    }
    // Parses base 10 with strtol; a value that is no number gives 0, because the fallback applies
    // only when the key is absent.
    long number(const std::string& key, long fallback) const {
        auto it = values.find(key);
        return it == values.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
    }
};

// A controller's link to the service: a UDP socket, or with --tcp one
// connection whose messages carry a 4-byte big-endian length in front. TCP
// answers arrive as a stream and are cut into frames here.
class Socket {
public:
    // A UDP socket is bound to any local address and port 0, so the system picks a port and the
    // service's answers to it can be read back. A TCP socket connects at once and only prints a
    // message when the connect fails.
    explicit Socket(const Options& o) : tcp_(o.tcp) {
        to_.sin_family = AF_INET;
        to_.sin_port = htons(static_cast<uint16_t>(o.port));
        ::inet_pton(AF_INET, o.host.c_str(), &to_.sin_addr);
        fd_ = ::socket(AF_INET, tcp_ ? SOCK_STREAM : SOCK_DGRAM, 0);
        if (tcp_) {
            if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) != 0)
                std::fprintf(stderr, "ctlsim: cannot connect to %s:%d\n", o.host.c_str(), o.port);
            return;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    // `raw`: as it is also on TCP (an HTTP request carries no length).
    void send(const std::string& bytes, bool raw = false) {
        // Raw bytes or UDP: a single send of the bytes as they are, and on UDP that is one
        // datagram.
        if (!tcp_ || raw) {
            if (tcp_) {
                ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                return;
            }
            ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
            return;
        }
        // The length prefix is big-endian, so 300 bytes get 00 00 01 2C in front. Partial sends
        // are resumed until all bytes are out, stopping at the first send that returns 0 or less.
        std::string framed(4, '\0');
        const auto length = static_cast<std::uint32_t>(bytes.size());
        for (int i = 0; i < 4; ++i) framed[static_cast<std::size_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
        framed += bytes;
        for (std::size_t done = 0; done < framed.size();) {
            const ssize_t n = ::send(fd_, framed.data() + done, framed.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // One answer within the time-out.
    bool receive(std::string& out, int timeoutMs) {
        // Takes from what is already buffered before reading, so answers left over from an earlier
        // read come first; each read waits only for the time still left.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (takeAnswer(out)) return true;
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            if (left <= 0 || !readSome(left)) return false;
        }
    }
    // Whatever answers can be read now, without waiting.
    std::vector<std::string> receiveReady() {
        std::vector<std::string> answers;
        // A single read that does not wait; whatever it completes, together with what was already
        // buffered, is returned.
        readSome(0);
        for (std::string answer; takeAnswer(answer);) answers.push_back(answer);
        return answers;
    }
    int fd() const { return fd_; }

private:
    // Waits up to timeoutMs for data, then makes one recv of up to 64 KiB. On UDP that is exactly
    // one datagram; on TCP it is any slice of the stream, kept until takeAnswer cuts it. Returns
    // false on time-out, error or a closed connection.
    bool readSome(int timeoutMs) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) <= 0) return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        if (!tcp_) {
            datagrams_.emplace_back(buffer, static_cast<std::size_t>(n));
        } else {
            stream_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    // UDP answers come out in arrival order. On TCP the first byte decides the size: 0x55 starts a
    // frame whose size follows from its header, and anything else is a one-byte answer. Nothing is
    // taken until the whole answer is buffered; for example, a frame with length field 0x00 0x08
    // needs kHeaderSize + 8 + 1 bytes.
    bool takeAnswer(std::string& out) {
        if (!tcp_) {
            if (datagrams_.empty()) return false;
            out = std::move(datagrams_.front());
            datagrams_.erase(datagrams_.begin());
            return true;
        }
        if (stream_.empty()) return false;
        std::size_t size = 1;  // single-byte answers: 0xC9, 0xCA, 0xCB
        if (static_cast<unsigned char>(stream_[0]) == 0x55) {
            if (stream_.size() < frame::kHeaderSize) return false;
            const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(stream_[30])) << 8 |
                                       static_cast<unsigned char>(stream_[31]);
            // The time frame's length field says 3 although 7 bytes follow.
            const bool time = static_cast<unsigned char>(stream_[28]) == frame::kTime;
            size = frame::kHeaderSize + (time ? 7 : length) + 1;
        }
        if (stream_.size() < size) return false;
        out = stream_.substr(0, size);
        stream_.erase(0, size);
        return true;
    }

    bool tcp_;
    int fd_;
    sockaddr_in to_{};
    // TCP bytes that have been read but not yet cut into answers.
    std::string stream_;
    // UDP datagrams that have been received but not yet taken.
    std::vector<std::string> datagrams_;
};

// Local wall time as YYYY-MM-DD HH:MM:SS, which is 19 characters.
std::string nowText() {
    std::time_t now = std::time(nullptr);
    std::tm local;
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string swipeText(const std::string& card, long record, const std::string& device, const std::string& result,
                      const std::string& direction, const std::string& door, const std::string& time) {
    // Fields joined by bars in a fixed order, with 1 in the second and sixth places; a record
    // number above 0 follows eight more bars. Card 5, record 7, device SIM001, result 4, time T,
    // door 1 and direction 1 give "5|1|SIM001|4|T|1|1|1||||||||7".
    std::string text = card + "|1|" + device + "|" + result + "|" + time + "|1|" + door + "|" + direction;
    if (record > 0) text += "||||||||" + std::to_string(record);
    return text;
}

// A raw photo a decoder takes: the vendor's header, then bytes that follow
// from the number and never repeat their neighbour (long runs mark a corrupt
// photo).
std::string simulatedPhoto(const std::string& number) {
    // A base-31 hash makes the bytes differ per number. Each byte is 31 above its neighbour modulo
    // 256, never 0, so no two neighbours are equal, and the photo is 1024 bytes including its
    // 3-byte header.
    unsigned seed = 0;
    for (unsigned char c : number) seed = seed * 31 + c;
    std::string photo = "WLf";
    for (unsigned i = 3; i < 1024; ++i) photo.push_back(static_cast<char>((seed + i * 31) & 0xFF));
    return photo;
}

std::string identityBlock(const Options& o) {
    // 128 UTF-16 units padded with blanks and filled at fixed offsets; a text is cut where the
    // area ends.
    std::u16string area(128, u' ');
    // Literals here are GBK like all the service's text; arguments arrive in UTF-8.
    auto place = [&](std::size_t at, const std::string& gbk) {
        std::u16string wide = toWide(gbk);
        for (std::size_t i = 0; i < wide.size() && at + i < area.size(); ++i) area[at + i] = wide[i];
    };
    // A --name arrives in UTF-8 and is converted; without one, a GBK literal is used.
    place(0, o.values.count("name") ? utf8ToGbk(o.get("name")) : std::string("测试"));
    place(15, "1");
    place(16, "01");
    place(18, "19900307");
    place(26, "测试地址");
    place(61, o.get("number"));
    place(79, "测试机关");
    place(94, "20200101");
    place(102, "20400101");
    // A card reader's answer starts with AA AA AA 96 69, which also frames it.
    std::string block("\xAA\xAA\xAA\x96\x69\x05\x08\x00\x00\x90\x01\x00\x04\x00", 14);
    // Each unit goes out low byte first, so the area takes 256 bytes after the 14-byte header.
    for (char16_t c : area) {
        block.push_back(static_cast<char>(c & 0xFF));
        block.push_back(static_cast<char>(c >> 8));
    }
    // Then come the photo, a zero byte, a swipe text for card "x" carrying --record and --device,
    // and a closing zero byte.
    block += simulatedPhoto(o.get("number")) + std::string(1, '\0');
    block += swipeText("x", o.number("record", 0), o.get("device", "SIM001"), "4", "1", "1", nowText());
    block.push_back('\0');
    return block;
}

// Sends one message and prints every answer within the wait.
// Prints every answer that arrives within `waitMs` and hands it to `check`.
void showAnswers(Socket& socket, int waitMs, const std::function<void(const Answer&)>& check) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    std::string datagram;
    while (Clock::now() < deadline) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        // The loop keeps listening until the deadline, so every answer within the wait is shown,
        // not just the first; it ends early only when a receive times out.
        if (!socket.receive(datagram, std::max(left, 1))) break;
        Answer answer = checkAnswer(datagram);
        std::printf("got:  %s\n", describeAnswer(answer, datagram).c_str());
        check(answer);
    }
}

// Returns 1 when any answer is malformed, when a 0x4A acknowledges a number other than
// expectedAck, or when an expectedAck above 0 is never acknowledged. With expectedAck 0, any 0x4A
// that does not carry 0 counts as wrong.
int sendAndShow(const Options& o, const std::string& what, const std::string& bytes, long expectedAck,
                bool raw = false) {
    Socket socket(o);
    socket.send(bytes, raw);
    std::printf("sent: %s (%zu bytes)\n", what.c_str(), bytes.size());
    bool wrong = false, acknowledged = false;
    showAnswers(socket, o.waitMs, [&](const Answer& answer) {
        wrong = wrong || !answer.problem.empty();
        if (answer.kind == Answer::Frame && answer.command == 0x4A) {
            if (static_cast<long>(answer.value) == expectedAck) {
                acknowledged = true;
            } else {
                std::printf("WRONG: acknowledged %u, expected %ld\n", answer.value, expectedAck);
                wrong = true;
            }
        }
    });
    if (expectedAck > 0 && !acknowledged) {
        std::printf("WRONG: record %ld was not acknowledged\n", expectedAck);
        wrong = true;
    }
    return wrong ? 1 : 0;
}

// The body of a report of `kind` and the frame command that must answer it
// (0: none may; -1: one may, when the service has something for us).
struct ReportPlan {
    std::string body;
    int answer;
};

// Each report kind gets a body shaped like its content and the frame the service must answer with;
// a kind with no case label gets the current time as its body and expects a time frame.
ReportPlan planReport(const Options& o, int kind) {
    const std::string device = o.get("device", "SIM001");
    const std::string card = o.get("card", "12345678");
    // Item 15 "1" asks the service to keep an uploaded card record.
    const std::string kept = "||||||||1";
    switch (kind) {
    case kEventLog: return {swipeText(card, 0, device, "0", "1", "1", nowText()), frame::kRecordAck};
    case kCardRecord: return {swipeText(card, 0, device, "0", "1", "1", nowText()) + kept, frame::kRecordAck};
    case kIdCardRecord:
        return {swipeText(o.get("number", "110101199003071234"), 0, device, "0", "1", "1", nowText()) + kept,
                frame::kRecordAck};
    // A connection check names the device in its sixth field, the same body the heartbeat command
    // sends.
    case kConnectionCheck: return {"S1|b|c|d|e|" + device + "|", frame::kCheckAnswer};
    // A device application expects no frame at all, so any frame that arrives is wrong.
    case kDeviceApplication: return {"model=SIM;rawId=0", 0};
    // A year of 2014 or earlier expects a time frame, and later years expect no answer: --year
    // 2013 expects the frame, while with --year 2020 any frame is wrong.
    case kSignalChange: return {"1|" + device + "|" + o.get("year", "2013"), std::atoi(o.get("year", "2013").c_str()) <= 2014 ? frame::kTime : 0};
    case kOperationLog: return {swipeText("3", 0, device, "0", "1", "1", nowText()), frame::kRecordAck};
    // -1 lets a rights answer through without requiring one.
    case kRightsRequest: return {device + "|.getright.|1", -1};
    case kRightsResult: return {device + "|.ackright.|1|0", -1};
    default: return {nowText(), frame::kTime};
    }
}

// The body is converted from UTF-8 to GBK and wrapped in an envelope carrying the kind and --flag,
// which defaults to 1.
int sendReport(const Options& o, int kind) {
    const ReportPlan plan = planReport(o, kind);
    const std::uint32_t flag = static_cast<std::uint32_t>(o.number("flag", 1));
    Socket socket(o);
    socket.send(buildEnvelope(static_cast<std::uint8_t>(kind), flag, utf8ToGbk(plan.body)));
    std::printf("sent: report kind %d %s\n", kind, plan.body.c_str());
    bool wrong = false, answered = false;
    showAnswers(socket, o.waitMs, [&](const Answer& answer) {
        // A greeting may arrive with any report and counts neither as wrong nor as the answer.
        if (answer.kind == Answer::Greeting) return;
        // Accepted: the planned command, or 0x56 or 0x58 when the plan is -1; with a plan of 0, no
        // frame is accepted.
        const bool expected = answer.kind == Answer::Frame &&
                              (plan.answer > 0 ? answer.command == plan.answer
                                               : plan.answer < 0 && (answer.command == 0x56 || answer.command == 0x58));
        if (!answer.problem.empty() || !expected) {
            std::printf("WRONG: report kind %d needs no such answer\n", kind);
            wrong = true;
        } else if (answer.command == frame::kRecordAck && answer.value != flag) {
            std::printf("WRONG: acknowledged %u, expected %u\n", answer.value, flag);
            wrong = true;
        } else {
            answered = true;
        }
    });
    if (plan.answer > 0 && !answered) {
        std::printf("WRONG: report kind %d was not answered\n", kind);
        wrong = true;
    }
    return wrong ? 1 : 0;
}

// Nearest rank, found by rounding p times the last index: with 100 samples, p99 gives 98.01 + 0.5,
// cut to 98. An empty list gives 0.
double percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    std::size_t index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

int runLoad(const Options& o) {
    // The controller count and rate are at least 1 and the run lasts at least 0.1 s; total is rate
    // times seconds, so 100/s for 5 s sends 500 swipes numbered 1 to 500.
    const int controllers = static_cast<int>(std::max(1L, o.number("controllers", 1)));
    const double rate = static_cast<double>(std::max(1L, o.number("rate", 100)));
    const double seconds = std::max(0.1, std::atof(o.get("seconds", "5").c_str()));
    const long total = static_cast<long>(rate * seconds);
    const long cardBase = o.number("card-base", 20000000);
    std::vector<std::unique_ptr<Socket>> sockets;
    for (int i = 0; i < controllers; ++i) sockets.push_back(std::make_unique<Socket>(o));

    // Indexed by record minus 1. acked uses atomics so that exchange can both mark a record and
    // detect a repeated acknowledgement of it.
    std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(total));
    std::vector<std::atomic<bool>> acked(static_cast<std::size_t>(total));
    std::vector<double> latencies;
    std::mutex latencyLock;
    std::atomic<long> sent{0}, wrong{0};
    std::atomic<bool> sending{true};
    const long progressSeconds = o.number("progress", 0);

    const auto start = Clock::now();
    // One receiver thread polls every controller's socket in 20 ms steps. It stops once sending is
    // over and waitMs has passed since the last good acknowledgement, or since it started if none
    // came.
    std::thread receiver([&] {
        std::vector<pollfd> fds;
        for (auto& s : sockets) fds.push_back(pollfd{s->fd(), POLLIN, 0});
        auto quietSince = Clock::now();
        long nextProgress = progressSeconds;
        for (;;) {
            if (!sending && Clock::now() - quietSince > std::chrono::milliseconds(o.waitMs)) break;
            // Progress lines fall on multiples of --progress seconds from the start; with 0, none
            // are printed.
            if (progressSeconds > 0 && Clock::now() - start >= std::chrono::seconds(nextProgress)) {
                std::size_t acknowledged;
                {
                    std::lock_guard<std::mutex> guard(latencyLock);
                    acknowledged = latencies.size();
                }
                // Flushed: a script reads these while the load still runs.
                std::printf("progress t=%ld sent=%ld acked=%zu\n", nextProgress, sent.load(), acknowledged);
                std::fflush(stdout);
                nextProgress += progressSeconds;
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                // Greetings are skipped. Any other answer that is malformed, not a 0x4A, outside 1
                // to total, or a repeat of an acknowledged record counts as wrong and adds no
                // latency.
                for (const std::string& datagram : sockets[i]->receiveReady()) {
                    const auto arrived = Clock::now();
                    Answer answer = checkAnswer(datagram);
                    if (answer.kind == Answer::Greeting) continue;
                    if (!answer.problem.empty() || answer.kind != Answer::Frame || answer.command != 0x4A ||
                        answer.value == 0 || answer.value > static_cast<std::uint32_t>(total) ||
                        acked[answer.value - 1].exchange(true)) {
                        ++wrong;
                        continue;
                    }
                    std::lock_guard<std::mutex> guard(latencyLock);
                    // Latency runs from the record's send time to when its answer was taken from
                    // the socket, in milliseconds.
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(arrived - sentAt[answer.value - 1]).count());
                    quietSince = arrived;
                }
            }
        }
    });

    // Every swipe carries this one time, taken before the loop.
    const std::string time = nowText();
    // Swipe k is sent at start + k/rate, so a late send does not shift the ones after it: at
    // 100/s, swipe 250 goes out at 2.5 s. k % controllers picks both the socket and the device
    // name, and the card is card-base + record.
    for (long k = 0; k < total; ++k) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(static_cast<double>(k) / rate)));
        const long record = k + 1;
        char device[16];
        std::snprintf(device, sizeof device, "SIM%03d", static_cast<int>(k % controllers));
        sentAt[static_cast<std::size_t>(k)] = Clock::now();
        sockets[static_cast<std::size_t>(k % controllers)]->send(
            swipeText(std::to_string(cardBase + record), record, device, "4", "1", "1", time));
        ++sent;
    }
    // The last swipe's own interval counts, so a sender that kept up shows R.
    const double sendSeconds = std::chrono::duration<double>(Clock::now() - start).count() + 1.0 / rate;
    sending = false;
    receiver.join();

    std::sort(latencies.begin(), latencies.end());
    // Each latency stands for one acknowledged record, since repeats never add one; lost is sent
    // minus acknowledged.
    const long acknowledged = static_cast<long>(latencies.size());
    std::printf("controllers=%d rate=%.0f/s seconds=%.1f\n", controllers, rate, seconds);
    std::printf("summary sent=%ld acked=%ld lost=%ld wrong=%ld p50_ms=%.3f p90_ms=%.3f p99_ms=%.3f max_ms=%.3f "
                "rate_sent=%.0f\n",
                sent.load(), acknowledged, sent.load() - acknowledged, wrong.load(), percentile(latencies, 0.5),
                percentile(latencies, 0.9), percentile(latencies, 0.99), latencies.empty() ? 0 : latencies.back(),
                static_cast<double>(sent.load()) / sendSeconds);
    const std::string ackedFile = o.get("acked-file");
    if (!ackedFile.empty()) {
        std::ofstream out(ackedFile);
        // Cards of acknowledged records, one per line in record order; record 1 is card-base + 1.
        for (long k = 0; k < total; ++k)
            if (acked[static_cast<std::size_t>(k)]) out << cardBase + k + 1 << "\n";
    }
    // Returns 0 only when no answer was wrong and every sent swipe was acknowledged.
    return wrong == 0 && acknowledged == sent ? 0 : 1;
}

}  // namespace

// Arguments come in any order: --help and --tcp stand alone, every other --name takes the next
// argument as its value, and the first bare word is the command. A missing value or a second bare
// word exits with 2.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--tcp") {
            o.tcp = true;
            continue;
        }
        if (arg.rfind("--", 0) == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ctlsim: %s needs a value (see --help)\n", arg.c_str());
                return 2;
            }
            const std::string key = arg.substr(2), value = argv[++i];
            // host, port and wait go to their fields, and atoi gives 0 for a value that is no
            // number.
            if (key == "host") o.host = value;
            else if (key == "port") o.port = std::atoi(value.c_str());
            else if (key == "wait") o.waitMs = std::atoi(value.c_str());
            else o.values[key] = value;
        } else if (o.command.empty()) {
            o.command = arg;
        } else {
            std::fprintf(stderr, "ctlsim: unexpected argument %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    const std::string device = o.get("device", "SIM001");
    // The probe is the single byte 0xC9, sent without an envelope.
    if (o.command == "probe") return sendAndShow(o, "probe 0xC9", "\xC9", 0);
    if (o.command == "heartbeat") {
        const std::string body = "S1|b|c|d|e|" + o.get("device", "SIM001") + "|";
        return sendAndShow(o, "heartbeat " + body, buildEnvelope(kConnectionCheck, 0, body), 0);
    }
    if (o.command == "swipe") {
        if (o.get("card").empty()) return std::fprintf(stderr, "ctlsim: swipe needs --card\n"), 2;
        const std::string text = swipeText(o.get("card"), o.number("record", 0), device, o.get("result", "4"),
                                           o.get("direction", "1"), o.get("door", "1"), o.get("time", nowText()));
        // The card text is sent as GBK without an envelope, and --record, default 0, is the number
        // the service must acknowledge.
        return sendAndShow(o, "swipe " + text, utf8ToGbk(text), o.number("record", 0));
    }
    if (o.command == "idcard") {
        if (o.get("number").empty()) return std::fprintf(stderr, "ctlsim: idcard needs --number\n"), 2;
        return sendAndShow(o, "identity card " + o.get("number"), identityBlock(o), o.number("record", 0));
    }
    if (o.command == "report") {
        // all sends kinds 1 to 10 in turn, each on a fresh socket; each returns 0 or 1, so the OR
        // is 1 when any kind went wrong.
        if (o.get("kind") == "all") {
            int wrong = 0;
            for (int kind = 1; kind <= 10; ++kind) wrong |= sendReport(o, kind);
            return wrong;
        }
        // Without --kind, kind 2 is sent.
        const long kind = o.number("kind", 2);
        if (kind < 1 || kind > 10) return std::fprintf(stderr, "ctlsim: report kinds are 1 to 10, or all\n"), 2;
        return sendReport(o, static_cast<int>(kind));
    }
    if (o.command == "http") {
        if (o.get("command").empty()) return std::fprintf(stderr, "ctlsim: http needs --command\n"), 2;
        // raw keeps the request free of a length prefix on TCP, so the service receives a plain
        // HTTP request line.
        return sendAndShow(o, "http " + o.get("command"), "GET /cmd?x=" + o.get("command") + " HTTP/1.1\r\n\r\n", 0,
                           true);
    }
    if (o.command == "load") return runLoad(o);
    // A missing or unknown command ends with 2, like bad arguments.
    std::fprintf(stderr, "ctlsim: no command given (see --help)\n");
    return 2;
}
