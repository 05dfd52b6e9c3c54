/*
 * Delivers frames to controllers by one of four routes and wraps each frame builder in a reply
 * function. sendToDevice chooses the route from its number: the device's endpoint found in the
 * StreamManager registry, a one-shot UDP socket aimed at the admin port or at the address itself,
 * or the installed pipe function. Most reply helpers build their frame and pass it through the
 * local send, which drops empty frames and sends older-format frames to the admin port. The pipe
 * function sits in an atomic, so any sending thread can read it without a lock.
 */
#include "service/transport/device_sender.h"

#include <ace/SOCK_Dgram.h>
#include <atomic>
#include <ctime>
#include <string>

#include "service/protocol/command_frames.h"
#include "service/transport/address_text.h"
#include "service/transport/pending_rights_probe.h"
#include "service/transport/stream_manager.h"
#include "utility/log/run_log.h"

namespace tolvane::transport {

using protocol::buildCheckAnswerFrame;
using protocol::buildDisplayTextFrame;
using protocol::buildDoorOpenFrame;
using protocol::buildRecordAckFrame;
using protocol::buildSyncAckFrame;
using protocol::buildTextCommandFrame;
using protocol::buildTimeFrame;

namespace {

// A fresh socket per send, bound to an ephemeral local port and closed when the temporary goes out
// of scope. When opening fails, send returns -1 and logs nothing.
class TemporaryDatagramSocket {
public:
    TemporaryDatagramSocket() { open_ = socket_.open(ACE_Addr::sap_any) == 0; }
    ~TemporaryDatagramSocket() { socket_.close(); }
    TemporaryDatagramSocket(const TemporaryDatagramSocket&) = delete;
    TemporaryDatagramSocket& operator=(const TemporaryDatagramSocket&) = delete;

    int send(std::string_view frame, const ACE_INET_Addr& to) {
        if (!open_) return -1;
        logLine("网络通信：发送数据 %s\n", addressText(to).c_str());
        return static_cast<int>(socket_.send(frame.data(), frame.size(), to));
    }

private:
    ACE_SOCK_Dgram socket_;
    bool open_ = false;
};

// Returns -1 when no endpoint is registered under the address. Passing the address makes a UDP
// endpoint send to that one source instead of to every source it remembers.
int sendRegistered(std::string_view frame, const ACE_INET_Addr& address) {
    EndpointRef endpoint = StreamManager::instance().findByAddress(address);
    if (!endpoint) return -1;
    return endpoint->send(frame.data(), frame.size(), &address);
}

// An empty frame means the builder produced nothing; it counts as dropped and is not sent.
int send(const ReplyTarget& target, const std::string& frame, bool olderFormat) {
    if (frame.empty()) return -1;
    // Frames of the older format always go to the admin port.
    return sendToDevice(frame, target.address, olderFormat ? kRouteAdminPort : target.route, target.adminPort);
}

// Null until setPipeRoute runs, so route 3 drops frames until then.
std::atomic<PipeRoute> pipeRoute{nullptr};

}  // namespace

void setPipeRoute(PipeRoute route) { pipeRoute.store(route); }

int sendToDevice(std::string_view frame, const ACE_INET_Addr& address, int route, int adminPort) {
    switch (route) {
    case kRouteRegistered:
        return sendRegistered(frame, address);
    case kRouteAdminPort: {
        // Same IP, only the port replaced. A device seen on port 5000 with adminPort 65534 gets
        // the frame at its IP on port 65534.
        ACE_INET_Addr admin(address);
        admin.set_port_number(static_cast<u_short>(adminPort));
        return TemporaryDatagramSocket().send(frame, admin);
    }
    case kRouteRegisteredOrDirect: {
        int sent = sendRegistered(frame, address);
        // The direct socket is used only when the registered send returned -1, either because the
        // device had no endpoint or because that send failed.
        return sent >= 0 ? sent : TemporaryDatagramSocket().send(frame, address);
    }
    case kRoutePipe:
        if (PipeRoute route = pipeRoute.load()) return route(frame, address);
        logLine("通信管道：没有可用的管道，丢弃发往 %s 的数据\n", addressText(address).c_str());
        return -1;
    default:
        return -1;
    }
}

int sendDoorOpen(const ReplyTarget& target, int doorIndex, int openDelayMs) {
    // devVersion 0 selects the older frame format, which send redirects to the admin port.
    return send(target, buildDoorOpenFrame(doorIndex, openDelayMs, target.devVersion), target.devVersion == 0);
}

int sendTime(const ReplyTarget& target) {
    // The frame carries the service's local wall-clock time, split into calendar fields.
    std::time_t now = std::time(nullptr);
    std::tm local;
    ::localtime_r(&now, &local);
    return send(target, buildTimeFrame(local, target.devVersion), false);
}

int sendSyncAck(const ReplyTarget& target, std::uint32_t recordFlag) {
    return send(target, buildSyncAckFrame(recordFlag), false);
}

int sendRecordAck(const ReplyTarget& target, std::uint8_t command, std::uint32_t value, std::string_view data) {
    return send(target, buildRecordAckFrame(command, value, data, target.devVersion), target.devVersion == 0);
}

int sendCheckAnswer(const ReplyTarget& target) { return send(target, buildCheckAnswerFrame(), false); }

int sendTextCommand(const ReplyTarget& target, std::string_view text) {
    return send(target, buildTextCommandFrame(text), false);
}

int sendRightsWaiting(const ReplyTarget& target) {
    const char answer = probeAnswer(true);
    // This single byte bypasses send, so no older-format redirect applies: it always goes by the
    // target's own route.
    return sendToDevice(std::string_view(&answer, 1), target.address, target.route, target.adminPort);
}

int sendDisplayText(std::string_view commandText, const ACE_INET_Addr& peer, int route, int adminPort) {
    return sendToDevice(buildDisplayTextFrame(std::string(commandText)), peer, route, adminPort);
}

}  // namespace tolvane::transport
