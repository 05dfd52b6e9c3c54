/*
 * Accepts management clients one at a time on the local socket and carries out each request. run
 * polls the listener and hands each client to serveClient, which reads one message, drops it if
 * the client already hung up, parses it and dispatches by kind. Internal requests (direct mode
 * with an address of at most one character) update device ids or return the device list. Other
 * direct-mode requests send the body to one connection without waiting. The rest go to forward,
 * which sends to every matching registry entry and relays answers until each source finishes or
 * times out. sendThroughPipe is the client side, sending a direct-mode request to the service's
 * own socket.
 */
#include "service/management/pipe_proxy.h"

#include <chrono>
#include <ctime>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

#include "service/management/pipe_socket.h"
#include "service/transport/address_text.h"
#include "service/transport/stream_manager.h"
#include "utility/log/hex_dump.h"
#include "utility/log/run_log.h"
#include "utility/log/time_text.h"

namespace tolvane::management {

using transport::EndpointRef;
using transport::SocketBase;
using transport::StreamManager;
using transport::addressText;
using transport::parseAddressText;

namespace {

using Clock = std::chrono::steady_clock;

// Bounds how long run waits in accept before checking running_ again, so a stop is seen within
// about 200 ms when no client is being served.
const int kAcceptWaitMs = 200;
// forward sleeps this long between rounds, so answers reach the client up to 100 ms late and the
// running_ and peer checks happen at this rate.
const auto kAnswerPoll = std::chrono::milliseconds(100);
// Used when a request carries a time-out of zero or less; it is still capped by
// longestReplyTimeoutMs.
const int kDefaultReplyTimeoutMs = 5000;
// Used by sendThroughPipe for its connect, send and every read of the answer.
const int kRouteTimeoutMs = 5000;

// The result only selects a log line: the socket opened is always the local one.
bool isLocalServer(const std::string& server) {
    return server == "127.0.0.1" || server == "localhost" || server == ".";
}

// Second resolution: the time goes into the seconds of the timeval with zero microseconds.
std::string activityText(std::time_t when) {
    timeval tv{when, 0};
    return timeText("%Y-%m-%d %H:%M:%S", false, tv);
}

// One source a request-mode frame went to, waiting for its answers.
struct WaitingSource {
    // Compared by raw pointer with the keys of forward's attached map, to match replies to the
    // endpoint they came from.
    EndpointRef endpoint;
    // The registry key sent to, matched against a reply's source.
    std::string source;
    // Frames relayed from this source; the first one counts the source as answered.
    int frames = 0;
    // Reset on every relayed frame, so the time-out measures silence since the last answer, not
    // time since the send.
    Clock::time_point since;
    // Set once, when expectedCount frames came or the time-out passed; each source lowers open
    // exactly once this way.
    bool done = false;
};

}  // namespace

// running is called before every accept and in every poll round of forward, from the proxy's
// thread.
PipeProxy::PipeProxy(PipeSettings settings, std::function<bool()> running)
    : settings_(std::move(settings)), running_(std::move(running)) {}

// Empty unless debug is set; otherwise a newline and a hex dump of at most the first 128 bytes,
// ready to append to a log line.
std::string PipeProxy::frameDump(std::string_view frame) const {
    if (!settings_.debug) return std::string();
    return "\n" + hexDump(frame.data(), static_cast<int>(std::min<std::size_t>(frame.size(), 128)));
}

// Serves clients one after another on this thread, so a slow request delays every waiting client.
// The listener's destructor closes the socket and unlinks its file when this returns.
bool PipeProxy::run() {
    if (!isLocalServer(settings_.server))
        logLine("通信管道：管道服务器 %s 不在本机，使用本机管道\n", settings_.server.c_str());
    // A relative path, resolved against the working directory.
    std::string path = pipeSocketPath(settings_.name);
    PipeListener listener;
    if (!listener.open(path)) {
        logLine("-----------------------打开管道失败------------------------\n");
        logLine("通信管道：创建管道失败，名称=%s\n", path.c_str());
        return false;
    }
    while (running_()) {
        // -1 when no client came within the wait or accept failed; both just go round again.
        int client = listener.accept(kAcceptWaitMs);
        if (client < 0) continue;
        serveClient(client);
    }
    return true;
}

// The time-outs are set before the read, so a client that connects and sends nothing holds the
// proxy for at most clientTimeoutMs. Every path closes clientFd.
void PipeProxy::serveClient(int clientFd) {
    logLine("-------------------------管道服务--------------------------\n");
    logLine("通信管道：调用开始=%d\n", 1);
    if (dumpBoardCommInfo()) logLine("已经连接上的所有设备通信信息\n%s", StreamManager::instance().dump().c_str());
    setPipeTimeouts(clientFd, settings_.clientTimeoutMs);

    Counts counts;
    bool done = false;
    // A message longer than the limit comes back one byte over it, which parsePipeRequest reports
    // as TooLong.
    std::optional<std::string> message = readPipeMessage(clientFd, kPipeRequestLimit);
    if (!message) {
        ::close(clientFd);
        return;
    }
    // Clients wait in the listen queue while another is served: one that
    // has given up meanwhile must not have its request carried out late.
    if (pipePeerGone(clientFd)) {
        logLine("通信管道：客户端已经放弃，请求不予处理\n");
        ::close(clientFd);
        return;
    }
    ParsedPipeRequest parsed = parsePipeRequest(*message);
    // A malformed request is only logged; it still falls through to the end marker, so the client
    // is not left waiting.
    if (parsed.error == PipeRequestError::TooShort) {
        logLine("通信管道：请求不完整，字节=%d\n", static_cast<int>(message->size()));
    } else if (parsed.error == PipeRequestError::TooLong) {
        logLine("通信管道：请求超过%d字节，不处理\n", static_cast<int>(kPipeRequestLimit));
    } else {
        const PipeRequest& request = parsed.request;
        logLine("通信管道：消息目标 %s%s%s\n", request.targetAddress.c_str(), request.targetDevice.c_str(),
                frameDump(request.body).c_str());
        // Internal must be tested before direct mode, since every internal request is also in
        // direct mode.
        if (request.internal()) {
            if (request.code == kPipeUpdateDeviceIds) updateDeviceIds(request);
            else if (request.code == kPipeListDevices) listDevices(clientFd, request);
        } else if (request.directMode()) {
            sendDirect(request);
        } else if (!request.body.empty()) {
            // done only when some source answered; a forward that got no answer still ends with
            // the end marker.
            counts = forward(clientFd, request);
            done = counts.answered > 0;
        }
    }
    // After relayed device frames no marker is written; the client sees the end when the socket
    // closes.
    if (!done) writePipeMessage(clientFd, kPipeDone);
    int closed = ::close(clientFd) == 0 ? 1 : 0;
    logLine("通信管道：调用结束=%d,发送设备数=%d,返回设备数=%d\n", closed, counts.sent, counts.answered);
    logLine("-----------------------------------------------------------\n\n");
}

// Sends and does not wait: nothing is written back besides the end marker from serveClient. An
// unparsable address or one with no endpoint is logged as kind "err" with 0 bytes.
void PipeProxy::sendDirect(const PipeRequest& request) {
    ACE_INET_Addr address;
    EndpointRef endpoint;
    if (parseAddressText(request.targetAddress, address)) endpoint = StreamManager::instance().findByAddress(address);
    int sent = 0;
    const char* kind = "err";
    if (endpoint) {
        kind = endpoint->isUdp() ? "udp" : "tcp";
        // The address is passed so an endpoint can tell which peer to send to; a negative send
        // result is logged as 0 bytes.
        sent = std::max(0, endpoint->send(request.body.data(), request.body.size(), &address));
    }
    logLine("通信管道：直接转发 目标=%s(%s),字节=%d\n", request.targetAddress.c_str(), kind, sent);
}

PipeProxy::Counts PipeProxy::forward(int clientFd, const PipeRequest& request) {
    Counts counts;
    const std::string& device = request.targetDevice;
    std::vector<WaitingSource> waiting;
    // Keyed by the raw pointer, so an endpoint behind several keys is attached and drained once
    // while still being sent to once per key.
    std::map<SocketBase*, EndpointRef> attached;
    for (auto& [key, endpoint] : StreamManager::instance().entries()) {
        // A named device is sent to only where it announced itself: a UDP
        // endpoint would otherwise send to every controller it has heard.
        if (!device.empty() && !endpoint->hasDeviceAt(key, device)) continue;
        ACE_INET_Addr address;
        if (!parseAddressText(key, address)) continue;
        logLine("通信管道：请求转发 -> %s%s\n", device.empty() ? "all" : device.c_str(),
                frameDump(request.body).c_str());
        if (attached.emplace(endpoint.get(), endpoint).second) {
            // The replies already queued are taken and dropped, so answers from an earlier request
            // are not relayed as answers to this one.
            endpoint->takePipeReplies();
            // Attached before sending, so a quick answer is kept.
            endpoint->setPipeAttached(true);
        }
        endpoint->send(request.body.data(), request.body.size(), &address);
        ++counts.sent;
        // One waiting entry per key sent to, even when several keys share an endpoint.
        waiting.push_back({endpoint, key, 0, Clock::now(), false});
    }

    // Example: a time-out of 0 becomes 5000 ms; 20000 ms with a longest time-out of 10000 ms is
    // logged and becomes 10000 ms.
    int timeoutMs = request.timeoutMs > 0 ? request.timeoutMs : kDefaultReplyTimeoutMs;
    if (timeoutMs > settings_.longestReplyTimeoutMs) {
        logLine("通信管道：等待时间%d毫秒过长，按%d毫秒等待\n", timeoutMs, settings_.longestReplyTimeoutMs);
        timeoutMs = settings_.longestReplyTimeoutMs;
    }
    const auto timeout = std::chrono::milliseconds(timeoutMs);
    // Sources not yet done; the loop ends when it reaches zero, when running_ turns false, or when
    // the client is gone.
    std::size_t open = waiting.size();
    bool clientGone = false;
    while (open > 0 && running_() && !clientGone) {
        std::this_thread::sleep_for(kAnswerPoll);
        // A client that gave up takes no answers: nothing more is sent to it.
        if (pipePeerGone(clientFd)) break;
        // Each attached endpoint is drained once per round; a reply whose key has no open waiting
        // entry is dropped.
        for (auto& [raw, endpoint] : attached) {
            if (clientGone) break;
            for (SocketBase::PipeReply& reply : endpoint->takePipeReplies()) {
                WaitingSource* from = nullptr;
                for (WaitingSource& w : waiting)
                    if (w.endpoint.get() == raw && w.source == reply.source && !w.done) from = &w;
                if (!from) continue;  // not asked, or already done
                logLine("通信管道：数据返回 <- %s\n", reply.source.c_str());
                int written = writePipeMessage(clientFd, buildPipeReply(reply.source, reply.bytes));
                logLine("通信管道：返回转发 结果=%d,来源=%s %s\n", written, reply.source.c_str(),
                        frameDump(reply.bytes).c_str());
                // A client that does not read (or went away) ends the request.
                if (written < 0) {
                    clientGone = true;
                    break;
                }
                // answered counts sources with at least one frame, not frames: two sources with
                // three frames each give 2.
                if (from->frames++ == 0) ++counts.answered;
                from->since = Clock::now();
                // With expectedCount 0 a source ends only by time-out. With 2, its second frame
                // closes it.
                if (request.expectedCount > 0 && from->frames >= request.expectedCount) {
                    from->done = true;
                    --open;
                }
            }
        }
        for (WaitingSource& w : waiting) {
            // Example: with 5000 ms, a source answering every 3 s stays open; one silent for just
            // over 5 s since its last frame, or since the send, is closed.
            if (!w.done && Clock::now() - w.since > timeout) {
                w.done = true;
                --open;
            }
        }
    }
    // Every attached endpoint is detached on each way out of the loop, so no replies are queued
    // for a client no longer served.
    for (auto& entry : attached) entry.second->setPipeAttached(false);
    return counts;
}

// Each registry entry is kept only if the update names its key, its endpoint still has that
// remote, and the id assignment succeeds; any other entry is removed. Example: entries A and B
// with the body "A=dev1" keep A and remove B. Nothing is written back but the end marker from
// serveClient.
void PipeProxy::updateDeviceIds(const PipeRequest& request) {
    std::map<std::string, std::string> updates = parseDeviceIdUpdate(request.body);
    int closed = 0;
    int kept = 0;
    for (auto& [key, endpoint] : StreamManager::instance().entries()) {
        auto it = updates.find(key);
        if (it != updates.end() && endpoint->hasRemote(key) &&
            StreamManager::instance().assignDeviceIds(key, it->second, "")) {
            ++kept;
        } else {
            StreamManager::instance().remove(key);
            ++closed;
        }
    }
    logLine("通信管道：内部消息=>更新在线设备信息,关闭连接=%d,设备总数=%d\n", closed, kept);
}

// One entry per registry key, concatenated in the registry's order; the reply repeats the
// request's code.
void PipeProxy::listDevices(int clientFd, const PipeRequest& request) {
    std::string text;
    for (auto& [key, endpoint] : StreamManager::instance().entries())
        text += deviceListEntry(endpoint->deviceIdOf(key), endpoint->shortIdOf(key), key, endpoint->isUdp(),
                                activityText(endpoint->lastActivity(key)));
    const std::string reply = buildPipeListReply(request.code, text);
    // A short write is only logged; serveClient still writes the end marker afterwards.
    if (writePipeMessage(clientFd, reply) != static_cast<int>(reply.size()))
        logLine("通信管道：设备列表无法发出（%d字节）\n", static_cast<int>(reply.size()));
    logLine("通信管道：内部消息=>获取在线设备信息,%s\n", text.c_str());
}

// The settings are read again on each call. The proxy answers direct mode only with its end
// marker, so getting any answer shows it took the request.
int sendThroughPipe(std::string_view frame, const ACE_INET_Addr& address) {
    PipeSettings settings = loadPipeSettings();
    PipeRequest request;
    request.targetAddress = addressText(address);
    request.targetDevice = "0";
    request.expectedCount = 1;
    request.body = std::string(frame);
    // maxAnswers 1: callPipe returns as soon as the first message arrives.
    auto answers = callPipe(pipeSocketPath(settings.name), buildPipeRequest(request), kRouteTimeoutMs, 1);
    if (!answers) {
        logLine("通信管道：管道不可用，丢弃发往 %s 的数据\n", request.targetAddress.c_str());
        return -1;
    }
    // No answer at all: the proxy was busy past the wait, and drops a request
    // whose caller has gone.
    if (answers->empty()) {
        logLine("通信管道：管道忙，未发往 %s 的数据\n", request.targetAddress.c_str());
        return -1;
    }
    // The frame's size, not the bytes the endpoint sent, which the proxy does not report back.
    return static_cast<int>(frame.size());
}

}  // namespace tolvane::management
