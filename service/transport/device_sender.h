#pragma once
// Delivering frames to controllers, and the replies built from the frame
// builders.
//
// Any thread (message workers for replies, the desk-reader thread, the
// reactor thread). Nothing is kept between calls: a registered device's
// endpoint is looked up in the registry and sent on after the registry lock
// is released; the other routes use a socket of the call's own.

#include <ace/INET_Addr.h>
#include <cstdint>
#include <string_view>

namespace tolvane::transport {

enum SendRoute {
    kRouteRegistered = 0,   // over the device's registered endpoint, else drop
    kRouteAdminPort = 1,    // new UDP socket to the device's IP at the admin port
    kRouteRegisteredOrDirect = 2,  // registered endpoint, else new UDP socket to the address
    kRoutePipe = 3,         // through the management pipe
};

// Route 3 hands the frame to whoever serves the management socket; without
// one installed the frame is dropped. Installed once, before the senders run.
using PipeRoute = int (*)(std::string_view frame, const ACE_INET_Addr& address);
void setPipeRoute(PipeRoute route);

// Returns the bytes sent, or -1 when the frame was dropped or failed.
int sendToDevice(std::string_view frame, const ACE_INET_Addr& address, int route, int adminPort);

struct ReplyTarget {
    ACE_INET_Addr address;
    int route = kRouteRegistered;
    int adminPort = 65534;
    int devVersion = 1;
};

int sendDoorOpen(const ReplyTarget& target, int doorIndex, int openDelayMs);
int sendTime(const ReplyTarget& target);
int sendSyncAck(const ReplyTarget& target, std::uint32_t recordFlag);
int sendRecordAck(const ReplyTarget& target, std::uint8_t command, std::uint32_t value, std::string_view data);
int sendCheckAnswer(const ReplyTarget& target);
int sendTextCommand(const ReplyTarget& target, std::string_view text);
// The probe answer that says rights wait, sent unasked: the controller asks
// for its rights job now instead of after its next connection check.
int sendRightsWaiting(const ReplyTarget& target);

// The display frame for a display text command, sent by the given route.
int sendDisplayText(std::string_view commandText, const ACE_INET_Addr& peer, int route, int adminPort);

}  // namespace tolvane::transport
